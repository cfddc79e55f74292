// The data folder of ztr-service: it holds the registry database, which
// may hold secrets, so the program uses only a folder that is the user's
// alone. A folder it makes (with any missing parents) gets mode 0700; an
// existing one is never changed: after its symbolic links are resolved it
// must be a folder owned by the user and writable neither by its group nor
// by others (the rule ssh's strict modes apply), else it is refused. A path
// that is not valid UTF-8 is refused, as the product keeps it as text.
#pragma once

#include <optional>
#include <string>

namespace ztr_app {

// The folder's resolved absolute path, or null with `error` set to the
// reason, naming the folder.
std::optional<std::string> PrepareDataFolder(const std::string& path, std::string* error);

// Whether `text` is valid UTF-8 (no overlong forms, no surrogates).
bool IsUtf8(const std::string& text);

}  // namespace ztr_app
