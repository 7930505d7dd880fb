#include "commands/access_log.h"

#include <string>
#include <utility>

#include "util/rfc3339.h"
#include "util/text.h"

namespace zelk::commands {

Status validateAccessLogTimeFlags(std::string_view since, std::string_view until, std::string_view beforeTimestamp,
                                  std::string_view beforeID) {
    const std::pair<const char*, std::string_view> values[] = {
        {"since", since}, {"until", until}, {"before-timestamp", beforeTimestamp}};
    for (const auto& [name, value] : values) {
        if (text::trim(value).empty()) continue;
        if (auto parsed = rfc3339::parse(value); !parsed) {
            return parsed.error().wrap(std::string("access-log ") + name + " must be an RFC3339 timestamp");
        }
    }
    if (!text::trim(beforeID).empty() && text::trim(beforeTimestamp).empty()) {
        return Error("access-log --before-timestamp is required with --before-id");
    }
    return {};
}

std::unique_ptr<cli::Command> newAccessLogCommand() {
    return cli::newGroup("access-log", "Inspect request access logs", {"alog"});
}

}  // namespace zelk::commands
