// The usage text of zelk-standin --help, and the short one shown beside a usage error. The
// manual page (standin/man/zelk-standin.1) says the same at more length.
#pragma once

namespace standin {

extern const char* const kHelp;
extern const char* const kUsage;

}  // namespace standin
