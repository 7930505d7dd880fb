#include "manpage.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace zelk::manpages {

namespace {

std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string trimRight(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.pop_back();
    return s;
}

std::string trimLeft(const std::string& s) {
    const size_t first = s.find_first_not_of(" \t");
    return first == std::string::npos ? std::string() : s.substr(first);
}

// Splits text into paragraphs at blank lines.
std::vector<std::vector<std::string>> paragraphs(std::string_view text) {
    std::vector<std::vector<std::string>> out;
    std::vector<std::string> current;
    for (auto& line : splitLines(text)) {
        line = trimRight(line);
        if (line.empty()) {
            if (!current.empty()) out.push_back(std::move(current));
            current.clear();
            continue;
        }
        current.push_back(std::move(line));
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

// Tabs in help texts indent commands; in a no-fill block four spaces show the same.
std::string expandTabs(const std::string& line) {
    std::string out;
    for (char c : line) {
        if (c == '\t') {
            out += "    ";
        } else {
            out += c;
        }
    }
    return out;
}

bool startsListItem(const std::string& line) {
    if (line.starts_with("- ") || line.starts_with("* ")) return true;
    size_t i = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
    return i > 0 && i + 1 < line.size() && (line[i] == '.' || line[i] == ')') && line[i + 1] == ' ';
}

// Lines shown exactly as they are, blank lines kept.
void verbatim(std::ostringstream& out, std::string_view text) {
    out << ".nf\n";
    for (const auto& line : splitLines(trimRight(std::string(text)))) {
        const std::string shown = trimRight(expandTabs(line));
        if (shown.empty()) {
            out << ".sp\n";
        } else {
            out << roffLine(shown) << "\n";
        }
    }
    out << ".fi\n";
}

// Prose is filled to the reader's width; indented paragraphs (commands to type) are kept line
// for line, and list items start on a line of their own.
void description(std::ostringstream& out, std::string_view text) {
    for (const auto& para : paragraphs(text)) {
        out << ".PP\n";
        const bool indented = std::any_of(para.begin(), para.end(),
                                          [](const std::string& l) { return l.front() == ' ' || l.front() == '\t'; });
        if (indented) {
            out << ".RS 4\n.nf\n";
            for (const auto& line : para) out << roffLine(expandTabs(trimLeft(line))) << "\n";
            out << ".fi\n.RE\n";
            continue;
        }
        for (size_t i = 0; i < para.size(); ++i) {
            if (i > 0 && startsListItem(para[i])) out << ".br\n";
            out << roffLine(para[i]) << "\n";
        }
    }
}

// A section of the help text ("Flags:", "Global Flags:"): the lines after its heading up to the
// next blank line.
std::vector<std::string> helpSection(const std::string& help, const std::string& heading) {
    const std::string marker = "\n\n" + heading + "\n";
    const size_t at = help.rfind(marker);
    if (at == std::string::npos) return {};
    const size_t start = at + marker.size();
    size_t end = help.find("\n\n", start);
    if (end == std::string::npos) end = help.size();
    return splitLines(trimRight(help.substr(start, end - start)));
}

struct FlagEntry {
    std::string forms;               // "-o, --output string"
    std::vector<std::string> usage;  // the usage text, line by line
};

// The flag lines of help: the flag's forms, at least three blanks, its usage; lines of a
// multi-line usage are indented to the usage column, deeper than any flag form starts.
std::vector<FlagEntry> flagEntries(const std::vector<std::string>& lines) {
    constexpr size_t kDeepestFlagIndent = 6;  // "      --name" (no shorthand)
    std::vector<FlagEntry> entries;
    for (const auto& line : lines) {
        const size_t indent = line.find_first_not_of(' ');
        if (indent == std::string::npos) continue;
        if (indent > kDeepestFlagIndent && !entries.empty()) {
            entries.back().usage.push_back(line.substr(indent));
            continue;
        }
        const size_t gap = line.find("   ", indent);
        FlagEntry e;
        e.forms = line.substr(indent, gap == std::string::npos ? std::string::npos : gap - indent);
        if (gap != std::string::npos) {
            const size_t usage = line.find_first_not_of(' ', gap);
            if (usage != std::string::npos) e.usage.push_back(line.substr(usage));
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

void flagList(std::ostringstream& out, const std::vector<FlagEntry>& entries) {
    for (const auto& e : entries) {
        out << ".TP\n\\fB" << roffLine(e.forms) << "\\fR\n";
        for (size_t i = 0; i < e.usage.size(); ++i) {
            if (i > 0) out << ".br\n";
            out << roffLine(e.usage[i]) << "\n";
        }
    }
}

// The commands help lists under a group, sorted by name.
std::vector<cli::Command*> listedChildren(const cli::Command& cmd) {
    std::vector<cli::Command*> listed;
    if (!cmd.hasAvailableChildren()) return listed;
    for (const auto& c : cmd.children()) {
        if (c->isAvailable() || c->isHelpCommand()) listed.push_back(c.get());
    }
    std::sort(listed.begin(), listed.end(), [](auto* a, auto* b) { return a->name() < b->name(); });
    return listed;
}

std::string upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

Page page(Context& ctx, cli::Command& cmd, const std::string& version) {
    std::ostringstream help;
    (void)cmd.printHelp(ctx, help);  // fills the help flag in, and gives the flag lines
    const std::string helpText = help.str();
    const std::string name = pageName(cmd);
    const auto children = listedChildren(cmd);

    std::ostringstream out;
    out << ".\\\" Generated from the zelk command tree at build time.\n";
    out << ".TH \"" << roffLine(upper(name)) << "\" \"1\" \"\" \"" << roffLine("zelk " + version)
        << "\" \"zelk manual\"\n";
    out << ".nh\n.ad l\n";

    out << ".SH NAME\n" << roffLine(name + " - " + cmd.shortText) << "\n";

    out << ".SH SYNOPSIS\n.nf\n";
    if (cmd.isRunnable()) out << "\\fB" << roffLine(cmd.useLine()) << "\\fR\n";
    if (!children.empty()) out << "\\fB" << roffLine(cmd.commandPath() + " [command]") << "\\fR\n";
    out << ".fi\n";

    out << ".SH DESCRIPTION\n";
    description(out, cmd.longText.empty() ? cmd.shortText : cmd.longText);

    if (!cmd.aliases.empty()) {
        std::string line = cmd.name();
        for (const auto& a : cmd.aliases) line += ", " + a;
        out << ".SH ALIASES\n" << roffLine(line) << "\n";
    }
    if (!trimRight(cmd.example).empty()) {
        out << ".SH EXAMPLES\n";
        verbatim(out, cmd.example);
    }
    if (!children.empty()) {
        out << ".SH COMMANDS\n";
        for (const auto* c : children) {
            out << ".TP\n\\fB" << roffLine(c->name()) << "\\fR\n";
            if (!c->shortText.empty()) out << roffLine(c->shortText) << "\n";
        }
    }
    if (auto flags = flagEntries(helpSection(helpText, "Flags:")); !flags.empty()) {
        out << ".SH OPTIONS\n";
        flagList(out, flags);
    }
    if (auto flags = flagEntries(helpSection(helpText, "Global Flags:")); !flags.empty()) {
        out << ".SH \"GLOBAL OPTIONS\"\n";
        flagList(out, flags);
    }

    std::vector<std::string> seeAlso;
    if (cmd.parent() != nullptr) seeAlso.push_back(pageName(*cmd.parent()));
    for (const auto* c : children) seeAlso.push_back(pageName(*c));
    if (!seeAlso.empty()) {
        out << ".SH \"SEE ALSO\"\n";
        for (size_t i = 0; i < seeAlso.size(); ++i) {
            out << ".BR " << roffLine(seeAlso[i]) << " (1)" << (i + 1 < seeAlso.size() ? "," : "") << "\n";
        }
    }
    return {name + ".1", out.str()};
}

void collect(Context& ctx, cli::Command& cmd, const std::string& version, std::vector<Page>& pages) {
    pages.push_back(page(ctx, cmd, version));
    for (auto* child : listedChildren(cmd)) collect(ctx, *child, version, pages);
}

// Decodes one UTF-8 sequence at `i`; returns the code point (U+FFFD for a broken sequence)
// and advances `i` past it.
char32_t decodeUTF8(std::string_view s, size_t& i) {
    const auto lead = static_cast<unsigned char>(s[i]);
    size_t length = lead >= 0xF0 && lead < 0xF8 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
    if (length == 0 || i + length > s.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t cp = lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    i += length;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
    return cp;
}

}  // namespace

std::string pageName(const cli::Command& cmd) {
    std::string path = cmd.commandPath();
    std::replace(path.begin(), path.end(), ' ', '-');
    return path;
}

std::vector<Page> manualPages(Context& ctx, cli::Command& cmd, const std::string& version) {
    std::vector<Page> pages;
    collect(ctx, cmd, version, pages);
    return pages;
}

std::string roffLine(std::string_view line) {
    std::string out;
    // A line starting with a control character would be read as a request.
    if (!line.empty() && (line.front() == '.' || line.front() == '\'')) out += "\\&";
    for (size_t i = 0; i < line.size();) {
        const char c = line[i];
        if (static_cast<unsigned char>(c) >= 0x80) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\[u%04X]", static_cast<unsigned>(decodeUTF8(line, i)));
            out += buf;
            continue;
        }
        ++i;
        switch (c) {
            case '\\':
                out += "\\e";
                break;
            // Typed as they are: a plain hyphen, apostrophe or backquote would print as a
            // typographic dash or quote, which a shell does not take.
            case '-':
                out += "\\-";
                break;
            case '\'':
                out += "\\(aq";
                break;
            case '`':
                out += "\\(ga";
                break;
            case '\t':
                out += "    ";
                break;
            default:
                // Other control characters have no place in a page.
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                    out += "\\[uFFFD]";
                } else {
                    out += c;
                }
        }
    }
    return out;
}

}  // namespace zelk::manpages
