#pragma once
// HTTP status codes as the program writes them in its error texts.

#include <string>
#include <string_view>

namespace vantrel {

// The standard reason phrase of a status code ("Not Found" for 404), or
// null when the code has none.
const char* http_reason_phrase(int status);

// "404 Not Found": the code and its standard reason phrase; for a code
// without one, the server's own reason when it gave one (as valid UTF-8,
// cut to a few words' length), else the code alone.
std::string http_status_text(int status, std::string_view server_reason = {});

}  // namespace vantrel
