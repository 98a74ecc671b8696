// The answer to an exception that left a route handler: status 500, an empty
// body and the header "EXCEPTION_WHAT" with the exception's text ("UNKNOWN"
// for one that is not a std::exception). Line breaks in the text are written
// as "\r" and "\n" so that no text can end the header or add one.
#pragma once

#include <exception>
#include <string>

namespace httplib {
struct Response;
}

void AnswerException(httplib::Response& res, std::exception_ptr exception);

// The header value for an exception's text.
std::string ExceptionHeaderText(const std::string& what);
