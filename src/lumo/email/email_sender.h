// EmailSender: the one operation the quote handler needs from the e-mail service.
//
// The reminder run reaches the mail server only through this interface, so that its tests can put a
// recording sender (or a real EmailService aimed at a scripted SMTP peer) in its place.
//
//   const lumo::email::EmailSender& sender = lumo::email::GetEmailService();
//   platform::Status st = sender.SendTemplateEmail("ann@example.com", "Hello", "first_reminder.html",
//                                                  data, {}, {});
#pragma once

#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/html_template/value.h"

namespace lumo::email {

class EmailSender {
 public:
  virtual ~EmailSender() = default;

  // SendTemplateEmail renders the e-mail template `template_name` with `data` and delivers the message
  // to `to`, the copy recipients `ccs` and the blind-copy recipients `bccs`. Safe to call from any
  // number of threads at once.
  [[nodiscard]] virtual platform::Status SendTemplateEmail(const std::string& to, const std::string& subject,
                                                           const std::string& template_name,
                                                           const platform::html_template::Value& data,
                                                           const std::vector<std::string>& ccs,
                                                           const std::vector<std::string>& bccs) const = 0;
};

}  // namespace lumo::email
