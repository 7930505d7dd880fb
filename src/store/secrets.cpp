/*
 * Finds, reads and writes the JSON file that holds stored credentials. Reading resolves the path,
 * decodes the text into two maps and treats a missing file as an empty record; writing encodes the
 * maps and replaces the file atomically. The forms taking only a Context work out the path and
 * pass it to the forms taking one.
 */
#include "store/secrets.h"

#include <filesystem>

#include "json/json.h"
#include "store/config.h"
#include "store/decode.h"
#include "util/files.h"
#include "util/text.h"

namespace zelk::store {

namespace {

Result<CLISessionFile> decodeCLISessionFile(std::string_view data) {
    auto doc = parseJSON(data);
    if (!doc) return doc.error();
    CLISessionFile file;
    if (doc->is_null()) return file;
    if (!doc->is_object()) return decode::typeError(*doc, "secrets", "object");
    const auto& r = decode::reader();
    auto st = r.record(*doc, "",
                       {r.map<std::string>("sessions", &file.sessions, r.stringElement()),
                        r.map<std::string>("api_keys", &file.apiKeys, r.stringElement())});
    if (!st) return st.error();
    return file;
}

}  // namespace

std::string cliSessionFilePath(const Context& ctx) {
    if (std::string p = text::trim(ctx.env("ZELK_SESSION_FILE")); !p.empty()) return p;
    if (std::string p = text::trim(ctx.env("ZELK_SECRET_STORE_FILE")); !p.empty()) return p;
    return (std::filesystem::path(zelkHomeDir(ctx)) / "secrets.json").lexically_normal().string();
}

Result<CLISessionFile> loadCLISessionFile(const Context& ctx) {
    return readCLISessionFile(ctx.workingDir, cliSessionFilePath(ctx));
}

Result<CLISessionFile> readCLISessionFile(const std::filesystem::path& workingDir, const std::string& path) {
    auto data = util::readFileIfExists(util::resolve(workingDir, path));
    if (!data) return data.error();
    // Only a missing file gives the empty record here; an existing empty one still goes to the
    // decoder.
    if (!data->has_value()) return CLISessionFile{};
    auto file = decodeCLISessionFile(**data);
    // Names the path as given, not as resolved; read errors above go back without this prefix.
    if (!file) return file.error().wrap("invalid ZELK CLI session file " + path);
    return file;
}

std::string encodeCLISessionFile(const CLISessionFile& file) {
    // Built from the two maps alone, so a new member must be added here and in the decoder.
    Json doc = Json::object();
    if (!file.sessions.empty()) doc["sessions"] = file.sessions;
    if (!file.apiKeys.empty()) doc["api_keys"] = file.apiKeys;
    return encodeJSON(doc, true) + "\n";
}

Status writeCLISessionFile(const Context& ctx, const CLISessionFile& file) {
    return writeCLISessionFile(ctx.workingDir, cliSessionFilePath(ctx), file);
}

Status writeCLISessionFile(const std::filesystem::path& workingDir, const std::string& path,
                           const CLISessionFile& file) {
    return util::atomicWritePrivateFile(util::resolve(workingDir, path), encodeCLISessionFile(file));
}

}  // namespace zelk::store
