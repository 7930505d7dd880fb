// Filter flags declared as tables: each row names the flag, the query key (or body member) it
// fills, its help and the member of the options record it is read into, so that the flags a
// command registers and the request it sends come from one declaration.
#pragma once

#include <span>
#include <string>

#include "cli/command.h"
#include "util/text.h"
#include "util/url.h"

namespace zelk::commands {

// A text filter of the options record `Record`.
template <class Record>
struct TextFilter {
    const char* flag;                  // "api-instance"
    const char* key;                   // "api_instance_id"
    std::string Record::*member;       // &Filters::apiInstanceID
    const char* help;                  // flag help
    const char* exportHelp = nullptr;  // the help on export commands when it differs
};

// Registers each filter as a string flag without default; `forExport` picks the export help.
template <class Record>
void addFilterFlags(cli::FlagSet& flags, Record& record, std::span<const TextFilter<Record>> table,
                    bool forExport = false) {
    for (const auto& f : table) {
        flags.addString(&(record.*f.member), f.flag, 0, "", forExport && f.exportHelp ? f.exportHelp : f.help);
    }
}

// Sets query[key] to the value, untrimmed, of every filter that is not blank.
template <class Record>
void addFilterQuery(url::Values& query, const Record& record, std::span<const TextFilter<Record>> table) {
    for (const auto& f : table) {
        const std::string& value = record.*f.member;
        if (!text::trim(value).empty()) query[f.key] = {value};
    }
}

}  // namespace zelk::commands
