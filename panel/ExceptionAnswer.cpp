/*
 * Rethrows the stored exception only to read its text, then replaces whatever the handler had
 * built with a bare 500 whose one header carries that text, escaped.
 */
#include "panel/ExceptionAnswer.h"

#include <httplib.h>

void AnswerException(httplib::Response& res, std::exception_ptr exception)
{
    std::string what = "UNKNOWN";
    try {
        // A null pointer throws nothing, so the text stays "UNKNOWN".
        if (exception) std::rethrow_exception(exception);
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    res.status = 500;
    res.body.clear();
    res.headers.clear();
    res.set_header("EXCEPTION_WHAT", ExceptionHeaderText(what));
}

std::string ExceptionHeaderText(const std::string& what)
{
    std::string out;
    out.reserve(what.size());
    for (char c : what) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}
