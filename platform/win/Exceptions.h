#pragma once
// The platform's exception classes: a base with a message text, the database error the
// dataset framework raises, the conversion error of the text readers and the silent abort.

#include <exception>
#include <string>
#include <utility>

namespace platform {

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& Message() const { return message_; }

protected:
    void SetMessage(std::string message) { message_ = std::move(message); }

private:
    std::string message_;
};

class EDatabaseError : public Exception {
public:
    using Exception::Exception;
};

class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// The silent abort: ends an operation the user chose to stop; shown to nobody.
class EAbort : public Exception {
public:
    EAbort() : Exception("") {}
};

}  // namespace platform
