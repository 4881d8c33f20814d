#include "tovi/error.hpp"

namespace tovi {

std::string full_error_message(const Error& err) {
    std::string text = err.message();
    for (const Error* cause = err.cause(); cause != nullptr; cause = cause->cause()) {
        text += ": ";
        text += cause->message();
    }
    return text;
}

void fatal(std::string message) { throw Fatal(std::move(message)); }

}  // namespace tovi
