/*
 * Reads adapter descriptors from the Control Plane and shows them either as JSON or as sectioned
 * text for a person. A handler checks the id, fetches the response and decodes it where fields are
 * needed; in JSON mode describe and explain skip the decoding. Text output goes through
 * printHuman, which runs one Layout function over the decoded descriptor into a string buffer and
 * writes the result out in one go. The layouts share small section writers that return a Status,
 * so the first failed write ends the layout. Nothing is kept between commands: the Context and the
 * descriptor are passed down by reference.
 */
#include "commands/adapter.h"

#include <algorithm>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "commands/shared/adapter_descriptor.h"
#include "commands/shared/ids.h"
#include "commands/shared/path_segment.h"
#include "controlplane/client.h"
#include "controlplane/routines.h"
#include "output/document.h"
#include "output/style.h"
#include "output/write.h"
#include "util/text.h"
#include "util/url.h"

namespace zelk::commands {
namespace {

using output::render;

// The columns that `adapter list` hands to the shared writer for its human output.
const std::vector<std::string> kAdapterColumns = {"id", "display_name", "kind", "version"};

// The embedded script engine, named as an adjective in help and in the description layout.
constexpr const char* kEngineAdjective = "SpiderMonkey";

// Upper bound for the names on the Resources line of describe. Eight types are printed in full;
// ten print the first eight in sorted order and then "+2 more".
constexpr size_t kResourceSummaryLimit = 8;

// Turns the stream state into a Status. A stream that has failed stays failed, so this also
// reports an earlier write to the same stream that nobody checked.
Status put(std::ostream& w, std::string_view text) {
    w.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!w) return Error("write output: output error");
    return {};
}

// Escaping leaves dots alone, so it cannot neutralise an id such as ".."; fetchAdapterResponse
// checks the id before it builds this path.
std::string adapterPath(const std::string& id) { return "/api/adapters/" + url::pathEscape(id); }

// Works on its own copy, so a caller that passes an lvalue, such as a descriptor field, keeps the
// received order. The comparison is by byte: upper-case names come before lower-case ones.
std::vector<std::string> sorted(std::vector<std::string> values) {
    std::sort(values.begin(), values.end());
    return values;
}

// ---- Common building blocks ----

std::vector<std::string> stringSliceCapability(const CLIAdapterDescriptor& d, const char* key) {
    // Tolerates loosely shaped capabilities: a missing key or a value that is not an array gives
    // an empty list, and elements that are not strings or are empty are skipped. Callers therefore
    // only need to test for an empty result.
    std::vector<std::string> out;
    auto it = d.capabilities.find(key);
    if (it == d.capabilities.end() || !it->is_array()) return out;
    for (const auto& v : *it) {
        if (v.is_string() && !v.get_ref<const std::string&>().empty()) out.push_back(v.get<std::string>());
    }
    return sorted(std::move(out));
}

// Keeps the order of the descriptor, unlike the sorted lists around it, and drops ids that are
// blank after trimming.
std::vector<std::string> cliAccessMethodIDs(const CLIAdapterDescriptor& d) {
    std::vector<std::string> out;
    for (const auto& m : d.accessMethods) {
        std::string id = text::trim(m.id);
        if (!id.empty()) out.push_back(std::move(id));
    }
    return out;
}

// Reads the resource types from the enum of the schema's "type" property. The describe layout uses
// this when the capabilities name no resources.
std::vector<std::string> resourceTypesFromSchema(const CLIObjectSchema& schema) {
    auto it = schema.properties.find("type");
    if (it == schema.properties.end()) return {};
    return sorted(it->second.enumValues);
}

// Sorts before cutting, so the names shown do not depend on the received order. With limit 2,
// {"c", "a", "b"} gives "a, b, +1 more"; a limit of 0 means no limit.
std::string summaryList(std::vector<std::string> values, size_t limit) {
    if (values.empty()) return "";
    values = sorted(std::move(values));
    // This test must come before the subtraction: the sizes are unsigned, so a limit above the
    // size would wrap around to a huge count.
    if (limit == 0 || limit >= values.size()) return text::join(values, ", ");
    const size_t more = values.size() - limit;
    values.resize(limit);
    return text::join(values, ", ") + ", +" + std::to_string(more) + " more";
}

// Holds only the three known levels. An action with another level is in none of them, so the sum
// can be lower than the number of actions.
struct RiskCounts {
    int read = 0;
    int write = 0;
    int dangerous = 0;
};

// Matches levels without regard to case or surrounding blanks. The levels "read", " READ ",
// "write" and "custom" give 2 read, 1 write and 0 dangerous, while describe still reports 4 total.
RiskCounts actionRiskCounts(const std::vector<CLIActionDescriptor>& actions) {
    RiskCounts counts;
    for (const auto& a : actions) {
        const std::string risk = text::toLower(text::trim(a.riskLevel));
        if (risk == "read") ++counts.read;
        if (risk == "write") ++counts.write;
        if (risk == "dangerous") ++counts.dangerous;
    }
    return counts;
}

// Known levels are printed in their normalised spelling, so " Write" becomes "risk=write". An
// unknown level is shown unstyled and exactly as received, so that the reader can see what the
// descriptor says.
std::string riskLabel(const Context& ctx, const std::string& riskLevel) {
    const std::string risk = text::toLower(text::trim(riskLevel));
    if (risk == "read") return render(ctx, output::successStyle, "risk=read");
    if (risk == "write") return render(ctx, output::warningStyle, "risk=write");
    if (risk == "dangerous") return render(ctx, output::dangerStyle, "risk=dangerous");
    return "risk=" + riskLevel;
}

// Ends its own line but adds no blank line after it; a section that wants one writes it
// separately.
std::string emptyMarker(const Context& ctx) { return "  " + render(ctx, output::mutedStyle, "(none declared)") + "\n"; }

// The title is printed as given, so the caller supplies the colon. The newline stays outside the
// styled text.
std::string section(const Context& ctx, std::string_view title) {
    return render(ctx, output::sectionStyle, title) + "\n";
}

// " - description" with the dash muted, or nothing when the description is blank.
std::string describedBy(const Context& ctx, const std::string& description) {
    if (text::trim(description).empty()) return "";
    return " " + render(ctx, output::mutedStyle, "-") + " " + render(ctx, output::descriptionStyle, description);
}

// A linear search, used to look up a property name in the required list of its schema.
bool contains(const std::vector<std::string>& values, const std::string& value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

// ---- Header ----

Status writeAdapterHeader(const Context& ctx, std::ostream& w, const CLIAdapterDescriptor& d) {
    // A blank display name falls back to the id, so an adapter "general" without one is titled
    // "general (general)".
    std::string title = text::trim(d.displayName);
    if (title.empty()) title = d.id;
    if (auto st = put(w, render(ctx, output::titleStyle, title + " (" + d.id + ")") + "\n"); !st) return st;
    output::writeAdapterLine(ctx, w, "Kind", d.kind);
    output::writeAdapterLine(ctx, w, "Version", d.version);
    // Route modes and auth modes get a line only when there is at least one value, so the header
    // has no empty labels.
    if (auto modes = cliAccessMethodIDs(d); !modes.empty()) {
        output::writeAdapterLine(ctx, w, "Route modes", text::join(modes, ", "));
    }
    if (auto auth = stringSliceCapability(d, "auth_modes"); !auth.empty()) {
        output::writeAdapterLine(ctx, w, "Auth modes", text::join(auth, ", "));
    }
    return {};
}

// ---- Field trees ----

std::string fieldType(const CLIFieldSchema& f) {
    // The enum test comes first, so a string limited to a and b reads "string enum[a, b]". It also
    // wins for an array that carries its own enum, whose element type is then not shown.
    if (!f.enumValues.empty()) return f.type + " enum[" + text::join(f.enumValues, ", ") + "]";
    // Recurses into the element type: an array of arrays of strings reads "array<array<string>>".
    // An array without an items schema falls through and prints plain "array".
    if (f.type == "array" && f.items) return "array<" + fieldType(*f.items) + ">";
    return f.type.empty() ? "any" : f.type;
}

// Prints the single line of one field and does not descend into it; writeAdapterFieldTree does
// that. A required string could read "  http.base_url string required - Upstream URL".
Status writeAdapterField(const Context& ctx, std::ostream& w, const std::string& path, bool required,
                         const CLIFieldSchema& f) {
    std::vector<std::string> markers = {fieldType(f), required ? "required" : "optional"};
    if (f.writeOnly) markers.push_back("write-only");
    // The optional is tested before it is read. A missing default and a default of JSON null both
    // leave the marker out.
    if (f.defaultJSON && *f.defaultJSON != "null") markers.push_back("default=" + *f.defaultJSON);
    std::string line = "  " + render(ctx, output::strongStyle, path) + " " +
                       render(ctx, output::metaStyle, text::join(markers, " ")) + describedBy(ctx, f.description) +
                       "\n";
    return put(w, line);
}

// Prints a field and then, depth first, the fields below it. For an array "rules" whose elements
// are objects with a "name", the lines are "rules" and "rules[].name"; for a plain object "http"
// with "base_url" they are "http" and "http.base_url".
Status writeAdapterFieldTree(const Context& ctx, std::ostream& w, const std::string& path, bool required,
                             const CLIFieldSchema& f) {
    const CLIFieldSchema* children = nullptr;
    std::string separator;
    // Only arrays whose elements are objects with properties are opened up. Arrays of scalars or
    // of arrays keep to one line, where fieldType already names the element type.
    if (f.type == "array" && f.items && f.items->type == "object" && !f.items->properties.empty()) {
        // Borrowed from the descriptor, not owned. It stays valid because the descriptor outlives
        // the whole recursion.
        children = f.items.get();
        separator = "[].";
    } else if (f.type == "object" && !f.properties.empty()) {
        children = &f;
        separator = ".";
    }
    // The parent line is written before the children, so a reader meets the container before the
    // paths that extend it.
    if (auto st = writeAdapterField(ctx, w, path, required, f); !st) return st;
    if (children == nullptr) return {};
    for (const auto& [name, child] : children->properties) {
        // Whether a child is required is looked up in its direct parent. A required child of an
        // optional object is therefore printed as "required", meaning required once the object is
        // given.
        if (auto st = writeAdapterFieldTree(ctx, w, path + separator + name, contains(children->required, name), child);
            !st) {
            return st;
        }
    }
    return {};
}

// Adds the colon to the title itself. A schema without properties ends right after the "(none
// declared)" marker; one with fields is closed by a blank line.
Status writeAdapterSchemaSection(const Context& ctx, std::ostream& w, std::string_view title,
                                 const CLIObjectSchema& schema) {
    if (auto st = put(w, section(ctx, std::string(title) + ":")); !st) return st;
    if (schema.properties.empty()) return put(w, emptyMarker(ctx));
    for (const auto& [name, field] : schema.properties) {
        if (auto st = writeAdapterFieldTree(ctx, w, name, contains(schema.required, name), field); !st) return st;
    }
    return put(w, "\n");
}

// Puts the group name in front of each path, so field "timeout" of group "http" prints as
// "http.timeout". Required names are looked up in the schema of the same group, and a group
// without properties adds no line.
Status writeAdapterCommonConfigSection(const Context& ctx, std::ostream& w,
                                       const std::map<std::string, CLIObjectSchema>& groups) {
    if (auto st = put(w, section(ctx, "Common config (--config-json config.*):")); !st) return st;
    for (const auto& [group, schema] : groups) {
        for (const auto& [name, field] : schema.properties) {
            if (auto st = writeAdapterFieldTree(ctx, w, group + "." + name, contains(schema.required, name), field);
                !st) {
                return st;
            }
        }
    }
    return put(w, "\n");
}

// ---- Blocks ----

Status writeAdapterFirstRequest(const Context& ctx, std::ostream& w, const CLIAdapterDescriptor& d) {
    // The block is optional: without a first request not even the title is printed.
    if (!d.firstRequest) return {};
    const auto& r = *d.firstRequest;
    if (auto st = put(w, section(ctx, "Safe first request:")); !st) return st;
    if (auto st = put(w, "  " + render(ctx, output::strongStyle, r.title) + "\n"); !st) return st;
    // The trim covers a request that has a method but no path, where the joined text would end in
    // a blank: "GET " becomes "GET". The two blanks in the labels indent them below the title.
    if (!r.method.empty()) output::writeAdapterLine(ctx, w, "  Request", text::trim(r.method + " " + r.path));
    if (!r.body.empty()) output::writeAdapterLine(ctx, w, "  Body", r.body);
    if (!r.command.empty()) output::writeAdapterLine(ctx, w, "  Command", r.command);
    // Outcome, side effects and cost are handed on without the emptiness test used for the three
    // optional lines above.
    output::writeAdapterLine(ctx, w, "  Expected", r.expectedOutcome);
    output::writeAdapterLine(ctx, w, "  Side effects", r.sideEffects);
    output::writeAdapterLine(ctx, w, "  Provider cost", r.cost);
    return put(w, "\n");
}

Status writeAdapterActions(const Context& ctx, std::ostream& w, const std::vector<CLIActionDescriptor>& actions) {
    if (auto st = put(w, section(ctx, "Actions:")); !st) return st;
    if (actions.empty()) {
        if (auto st = put(w, emptyMarker(ctx)); !st) return st;
        return put(w, "\n");
    }
    // Sorts pointers instead of actions, because the descriptor is const and copying the actions
    // would serve no purpose. The stable sort keeps actions with equal names in received order.
    std::vector<const CLIActionDescriptor*> ordered;
    for (const auto& a : actions) ordered.push_back(&a);
    std::stable_sort(ordered.begin(), ordered.end(), [](auto* a, auto* b) { return a->name < b->name; });
    for (const auto* a : ordered) {
        // Collects only the parts that are present, so no separator is left dangling. A full entry
        // reads "risk=read  methods=GET,HEAD  resources=item".
        std::vector<std::string> meta;
        if (!a->riskLevel.empty()) meta.push_back(riskLabel(ctx, a->riskLevel));
        if (!a->methods.empty()) meta.push_back("methods=" + text::join(a->methods, ","));
        if (!a->resourceTypes.empty()) meta.push_back("resources=" + text::join(a->resourceTypes, ","));
        std::string line = "  " + render(ctx, output::strongStyle, a->name);
        if (!meta.empty()) line += " " + render(ctx, output::metaStyle, text::join(meta, "  "));
        line += "\n";
        if (!text::trim(a->description).empty()) {
            line += "    " + render(ctx, output::descriptionStyle, a->description) + "\n";
        }
        if (!a->aliases.empty()) {
            line += "    " + render(ctx, output::mutedStyle, "aliases: " + text::join(a->aliases, ", ")) + "\n";
        }
        if (auto st = put(w, line); !st) return st;
    }
    return put(w, "\n");
}

// Templates stay in the order of the descriptor, unlike actions and helpers, which are sorted by
// name.
Status writeAdapterPolicyTemplates(const Context& ctx, std::ostream& w,
                                   const std::vector<CLIPolicyTemplate>& templates) {
    if (auto st = put(w, section(ctx, "Policy templates:")); !st) return st;
    if (templates.empty()) {
        if (auto st = put(w, emptyMarker(ctx)); !st) return st;
        return put(w, "\n");
    }
    for (const auto& t : templates) {
        // A template without a name shows its id on both sides of the dash.
        std::string name = text::trim(t.name);
        if (name.empty()) name = t.id;
        std::string line =
            "  " + render(ctx, output::strongStyle, t.id) + " " + render(ctx, output::mutedStyle, "-") + " " + name;
        if (!text::trim(t.description).empty()) {
            line += render(ctx, output::mutedStyle, ": ") + render(ctx, output::descriptionStyle, t.description);
        }
        if (auto st = put(w, line + "\n"); !st) return st;
    }
    return put(w, "\n");
}

// An absent list and an empty one look the same here; the JSON form of policy-runtime receives the
// optional itself.
Status writeAdapterPolicyHelpers(const Context& ctx, std::ostream& w,
                                 const std::optional<std::vector<CLIPolicyHelperDescriptor>>& helpers) {
    if (auto st = put(w, section(ctx, "Policy helpers:")); !st) return st;
    if (!helpers || helpers->empty()) return put(w, emptyMarker(ctx));
    // Descriptions are looked up by name: helpers sharing a name share the later description.
    std::map<std::string, std::string> descriptions;
    // One entry per helper, duplicates included, so two helpers with the same name give two lines.
    std::vector<std::string> names;
    for (const auto& h : *helpers) {
        names.push_back(h.name);
        descriptions[h.name] = h.description;
    }
    // Each name was entered in the map by the loop above, so the lookup finds an entry and does
    // not add one.
    for (const auto& name : sorted(std::move(names))) {
        std::string line = "  " + render(ctx, output::strongStyle, name) + describedBy(ctx, descriptions[name]) + "\n";
        if (auto st = put(w, line); !st) return st;
    }
    return {};
}

// Prints up to three parts: context fields, host functions and the adapter object. Both layouts
// that use this section put it last, and it ends without a blank line.
Status writeAdapterPolicyRuntime(const Context& ctx, std::ostream& w, const CLIPolicyRuntimeDescriptor& runtime) {
    if (auto st = put(w, section(ctx, "Policy runtime:")); !st) return st;
    const bool noFields = !runtime.contextFields || runtime.contextFields->empty();
    const bool noFunctions = !runtime.hostFunctions || runtime.hostFunctions->empty();
    // The marker appears only when all three parts are missing; a single present part is printed
    // alone, with no hint about the others.
    if (noFields && noFunctions && runtime.adapterObject.name.empty()) return put(w, emptyMarker(ctx));
    std::string out;
    if (!noFields) {
        out += "  " + render(ctx, output::labelStyle, "Context fields") + ": " +
               text::join(sorted(*runtime.contextFields), ", ") + "\n";
    }
    if (!noFunctions) {
        out += "  " + render(ctx, output::labelStyle, "Host functions:") + "\n";
        // As with the actions, pointers are sorted so that the const descriptor stays untouched
        // and equal names keep their order.
        std::vector<const CLIPolicyRuntimeHostFunction*> functions;
        for (const auto& f : *runtime.hostFunctions) functions.push_back(&f);
        std::stable_sort(functions.begin(), functions.end(), [](auto* a, auto* b) { return a->name < b->name; });
        for (const auto* f : functions) {
            out += "    " + render(ctx, output::strongStyle, f->name);
            if (!text::trim(f->signature).empty()) out += " " + render(ctx, output::metaStyle, f->signature);
            out += describedBy(ctx, f->description) + "\n";
        }
    }
    if (!runtime.adapterObject.name.empty()) {
        out += "  " + render(ctx, output::labelStyle, "Adapter object") + ": " +
               render(ctx, output::strongStyle, runtime.adapterObject.name);
        if (!runtime.adapterObject.description.empty()) {
            out += " " + render(ctx, output::mutedStyle, "-") + " " +
                   render(ctx, output::descriptionStyle, runtime.adapterObject.description);
        }
        out += "\n";
    }
    return put(w, out);
}

// ---- Running the commands ----

Result<Json> fetchAdapterResponse(Context& ctx, const std::string& adapterID) {
    // The id becomes one path segment: ".." would address another resource.
    if (auto st = checkPathSegmentID("adapter", adapterID); !st) return st.error();
    // The client is built after the id check, so an invalid id is reported before any problem with
    // the connection settings.
    auto client = controlplane::newCLIHTTPClient(ctx);
    if (!client) return client.error();
    return client->get(adapterPath(adapterID));
}

// For the commands that print only a part of the descriptor and so need it decoded in JSON mode
// too. A descriptor that cannot be decoded makes them fail, while describe and explain can still
// print it with --output json.
Result<CLIAdapterDescriptor> fetchCLIAdapterDescriptor(Context& ctx, const std::string& adapterID) {
    auto response = fetchAdapterResponse(ctx, adapterID);
    if (!response) return response.error();
    return decodeCLIAdapterDescriptor(*response);
}

// The short view: counts and names only, with the field trees left to explain. It ends with ready
// commands for more detail.
Status writeAdapterDescription(const Context& ctx, std::ostream& w, const CLIAdapterDescriptor& d) {
    if (auto st = writeAdapterHeader(ctx, w, d); !st) return st;
    // The declared capability wins; the schema enum is consulted only when the capability gives no
    // usable name.
    auto resources = stringSliceCapability(d, "resources");
    if (resources.empty()) resources = resourceTypesFromSchema(d.resourceSchema);
    output::writeAdapterLine(ctx, w, "Resources", summaryList(resources, kResourceSummaryLimit));
    const RiskCounts risks = actionRiskCounts(d.actions);
    output::writeAdapterLine(ctx, w, "Actions",
                             std::to_string(d.actions.size()) + " total, " + std::to_string(risks.read) + " read, " +
                                 std::to_string(risks.write) + " write, " + std::to_string(risks.dangerous) +
                                 " dangerous");
    output::writeAdapterLine(ctx, w, "Policy templates", std::to_string(d.policyTemplates.size()));
    // An absent helper list counts as 0, so the line is printed in either case.
    output::writeAdapterLine(ctx, w, "Policy helpers", std::to_string(d.policyHelpers ? d.policyHelpers->size() : 0));
    if (d.firstRequest) output::writeAdapterLine(ctx, w, "Safe first request", d.firstRequest->title);
    if (d.policyRuntime.hostFunctions && !d.policyRuntime.hostFunctions->empty()) {
        output::writeAdapterLine(ctx, w, std::string(kEngineAdjective) + " host functions",
                                 std::to_string(d.policyRuntime.hostFunctions->size()));
    }
    if (auto st = put(w, "\n"); !st) return st;
    // Left out entirely when there are no templates, since the count above already says 0. A
    // template without a name shows only its id here, whereas explain repeats the id as the name.
    if (!d.policyTemplates.empty()) {
        std::string out = section(ctx, "Policy templates:");
        for (const auto& t : d.policyTemplates) {
            out += "  " + render(ctx, output::strongStyle, t.id);
            if (!t.name.empty()) out += " " + render(ctx, output::mutedStyle, "-") + " " + t.name;
            out += "\n";
        }
        if (auto st = put(w, out + "\n"); !st) return st;
    }
    // The hints use the id from the descriptor, not the argument as typed.
    std::string more = section(ctx, "More detail:");
    for (const char* prefix : {"zelk adapter explain ", "zelk adapter actions ", "zelk adapter policy-runtime ",
                               "zelk --output json adapter describe "}) {
        more += "  " + render(ctx, output::metaStyle, prefix + d.id) + "\n";
    }
    if (auto st = put(w, more); !st) return st;
    // The results of the writeAdapterLine calls are not looked at one by one. Because a stream
    // failure is sticky, testing the stream at the end covers those lines as well.
    w.flush();
    return w ? Status() : Status(Error("write output: output error"));
}

// The full view. Config, credential and test fields come first, in the form the create flags take
// them, followed by the first request, actions and Policy parts.
Status writeAdapterExplanation(const Context& ctx, std::ostream& w, const CLIAdapterDescriptor& d) {
    if (auto st = writeAdapterHeader(ctx, w, d); !st) return st;
    if (auto st = put(w, "\n"); !st) return st;
    if (auto st = writeAdapterSchemaSection(ctx, w, "Instance config (--config-json)", d.instanceConfigSchema); !st) {
        return st;
    }
    // Common config is the one schema section left out when empty; the others print their title
    // and the marker.
    if (!d.commonConfigSchema.empty()) {
        if (auto st = writeAdapterCommonConfigSection(ctx, w, d.commonConfigSchema); !st) return st;
    }
    if (auto st =
            writeAdapterSchemaSection(ctx, w, "Credential (--credential-file/--credential-stdin)", d.credentialSchema);
        !st) {
        return st;
    }
    if (auto st = writeAdapterSchemaSection(ctx, w, "Persistent test config", d.testConfigSchema); !st) return st;
    if (auto st = writeAdapterSchemaSection(ctx, w, "One-off test target (--target-json)", d.testTargetSchema); !st) {
        return st;
    }
    if (auto st = writeAdapterFirstRequest(ctx, w, d); !st) return st;
    if (auto st = writeAdapterActions(ctx, w, d.actions); !st) return st;
    if (auto st = writeAdapterPolicyTemplates(ctx, w, d.policyTemplates); !st) return st;
    if (auto st = writeAdapterPolicyHelpers(ctx, w, d.policyHelpers); !st) return st;
    if (auto st = writeAdapterPolicyRuntime(ctx, w, d.policyRuntime); !st) return st;
    w.flush();
    return w ? Status() : Status(Error("write output: output error"));
}

using Layout = Status (*)(const Context&, std::ostream&, const CLIAdapterDescriptor&);

// Human output bypasses the shared writers, so it repeats their rules: the descriptor is decoded
// first (a bad one fails even when quiet), quiet prints nothing, and --output is checked last.
Status printHuman(Context& ctx, const CLIAdapterDescriptor& descriptor, Layout layout) {
    if (ctx.flags.quiet) return {};
    if (auto st = output::validateCLIOutput(ctx); !st) return st;
    // The layout writes to memory first, so a layout that fails halfway leaves nothing on standard
    // output.
    std::ostringstream buffer;
    if (auto st = layout(ctx, buffer, descriptor); !st) return st;
    return output::writeText(*ctx.out, buffer.str(), "standard output");
}

// describe and explain print the descriptor as received in JSON mode, without decoding it.
Status runDescriptorCommand(Context& ctx, const std::string& adapterID, Layout layout) {
    auto response = fetchAdapterResponse(ctx, adapterID);
    if (!response) return response.error();
    if (output::cliOutputJSON(ctx)) return output::writeJSON(ctx, *response);
    auto descriptor = decodeCLIAdapterDescriptor(*response);
    if (!descriptor) return descriptor.error();
    return printHuman(ctx, *descriptor, layout);
}

Status describeAdapter(Context& ctx, const std::string& adapterID) {
    return runDescriptorCommand(ctx, adapterID, writeAdapterDescription);
}

Status writeActionsLayout(const Context& ctx, std::ostream& w, const CLIAdapterDescriptor& d) {
    if (auto st = put(w, render(ctx, output::titleStyle, d.id + " actions") + "\n"); !st) return st;
    return writeAdapterActions(ctx, w, d.actions);
}

// Helpers come before the runtime section because that one closes the output. No flush is needed,
// as printHuman hands in a string buffer.
Status writePolicyRuntimeLayout(const Context& ctx, std::ostream& w, const CLIAdapterDescriptor& d) {
    if (auto st = put(w, render(ctx, output::titleStyle, d.id + " policy runtime") + "\n"); !st) return st;
    if (auto st = writeAdapterPolicyHelpers(ctx, w, d.policyHelpers); !st) return st;
    return writeAdapterPolicyRuntime(ctx, w, d.policyRuntime);
}

Status runList(Context& ctx, const cli::NoOptions&, const cli::Args&) {
    auto client = controlplane::newCLIHTTPClient(ctx);
    if (!client) return client.error();
    // The result of the request goes to the writer whole, so a failed request is reported from
    // there.
    return output::writeHTTPJSONWithHumanColumns(ctx, client->get("/api/adapters"), kAdapterColumns);
}

// Reading args[0] relies on cli::exactArgs(1) in newAdapterCommand; the same holds for the three
// handlers below.
Status runDescribe(Context& ctx, const cli::NoOptions&, const cli::Args& args) { return describeAdapter(ctx, args[0]); }

Status runExplain(Context& ctx, const cli::NoOptions&, const cli::Args& args) { return explainAdapter(ctx, args[0]); }

Status runActions(Context& ctx, const cli::NoOptions&, const cli::Args& args) {
    auto descriptor = fetchCLIAdapterDescriptor(ctx, args[0]);
    if (!descriptor) return descriptor.error();
    // JSON mode prints a small object of its own, not the raw descriptor. The id in it comes from
    // the decoded descriptor.
    if (output::cliOutputJSON(ctx)) {
        return output::writeJSON(ctx,
                                 Json{{"adapter_id", descriptor->id}, {"actions", actionsJSON(descriptor->actions)}});
    }
    return printHuman(ctx, *descriptor, writeActionsLayout);
}

Status runPolicyRuntime(Context& ctx, const cli::NoOptions&, const cli::Args& args) {
    auto descriptor = fetchCLIAdapterDescriptor(ctx, args[0]);
    if (!descriptor) return descriptor.error();
    if (output::cliOutputJSON(ctx)) {
        // Helpers and runtime travel together, matching the two sections of the human layout.
        return output::writeJSON(ctx, Json{{"adapter_id", descriptor->id},
                                           {"policy_helpers", policyHelpersJSON(descriptor->policyHelpers)},
                                           {"policy_runtime", policyRuntimeJSON(descriptor->policyRuntime)}});
    }
    return printHuman(ctx, *descriptor, writePolicyRuntimeLayout);
}

}  // namespace

// Outside the unnamed namespace because `api explain` calls it too; both commands thus give the
// same output for an id.
Status explainAdapter(Context& ctx, const std::string& adapterID) {
    return runDescriptorCommand(ctx, adapterID, writeAdapterExplanation);
}

std::unique_ptr<cli::Command> newAdapterCommand() {
    auto cmd = cli::newGroup("adapter", "Inspect available API adapters");
    cmd->longText =
        "Inspect the adapters registered on the Control Plane. Adapter descriptors define API Instance config,\n"
        "credential input, test targets, Policy helpers, setup rendering capabilities and safe first-request "
        "guidance.";
    // The children are built in a callback. It captures nothing, so it can run after this function
    // has returned.
    cmd->addChildrenLater([](cli::Command& parent) {
        auto list = cli::newCommand("list", "List registered adapters", cli::noArgs(), runList);
        list->aliases = {"ls"};
        parent.add(std::move(list));

        auto describe =
            cli::newCommand("describe <adapter_id>", "Show one adapter descriptor", cli::exactArgs(1), runDescribe);
        describe->aliases = {"show"};
        describe->longText =
            "Show one adapter descriptor: kind, version, route and auth modes, resources, action risk counts, Policy\n"
            "templates and helpers, and the safe first request.\n\n"
            "Human output is organized for reading; use --output json for the raw descriptor.";
        parent.add(std::move(describe));

        auto explain = cli::newCommand("explain <adapter_id>", "Explain adapter fields in a human-readable form",
                                       cli::exactArgs(1), runExplain);
        explain->longText =
            "Explain what an API Instance of this adapter needs: config fields, credential fields, persistent test\n"
            "config, one-off test target fields, Policy templates, adapter Policy helpers and a safe first request.\n\n"
            "The command prints guidance and never runs the request.";
        parent.add(std::move(explain));

        parent.add(cli::newCommand("actions <adapter_id>", "List normalized actions for one adapter", cli::exactArgs(1),
                                   runActions));
        // The std::string is needed: a literal and kEngineAdjective are both character pointers
        // and cannot be added to each other.
        parent.add(
            cli::newCommand("policy-runtime <adapter_id>",
                            std::string("List ") + kEngineAdjective + " Policy runtime functions for one adapter",
                            cli::exactArgs(1), runPolicyRuntime));
    });
    return cmd;
}

}  // namespace zelk::commands
