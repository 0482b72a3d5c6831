// A mailer's file (the SRIF, a request list) that cannot be used: what is wrong and on which
// line, for the one line the processor reports.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace doorhost {

class MailerFileError : public std::runtime_error {
  public:
    // line 0: the file as a whole
    MailerFileError(std::size_t line, const std::string& what)
        : std::runtime_error((line > 0 ? std::to_string(line) + ": " : std::string()) + what),
          line_(line) {}
    std::size_t line() const { return line_; }

  private:
    std::size_t line_;
};

}  // namespace doorhost
