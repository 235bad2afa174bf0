// Dialog answers read from a file and a clipboard kept in memory: the seam the end-to-end
// tests drive the dialog routes through. Used only when the test variable is set.
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "json/write.hpp"
#include "platform/native_services.hpp"

namespace tarmel::platform {
namespace {

// Writes each dialog request as one compact JSON line with its dialog name, save flag, filter and
// suggested name; a missing filter is written as null. The trailing newline keeps one request per
// line in the log file.
std::string dialog_log_line(const DialogSpec& spec) {
  std::string out;
  json::CompactWriter w(out);
  w.begin_object();
  w.string_field("dialog", dialog_name(spec.id));
  w.bool_field("save", spec.save);
  w.key("filter");
  if (spec.filter) {
    w.begin_object();
    w.string_field("name", spec.filter->name);
    w.key("extensions");
    w.begin_array();
    for (const auto& e : spec.filter->extensions) w.string(e);
    w.end_array();
    w.end_object();
  } else {
    w.null();
  }
  w.string_field("suggested_name", spec.suggested_name);
  w.end_object();
  out += '\n';
  return out;
}

class ScriptedServices final : public NativeServices {
 public:
  explicit ScriptedServices(std::filesystem::path answers) : answers_(std::move(answers)) {}

  bool has_window() const override { return true; }

  Result<std::string> clipboard_read_text() override {
    std::lock_guard lock(mu_);
    // The clipboard is empty until the first write; an empty string once written still counts as
    // text.
    if (!clipboard_) return fail("The clipboard holds no text.");
    return *clipboard_;
  }

  std::optional<std::string> clipboard_write_text(std::string_view text) override {
    std::lock_guard lock(mu_);
    clipboard_ = std::string(text);
    return std::nullopt;
  }

  DialogOutcome run_dialog(const DialogSpec& spec) override {
    std::string answer;
    {
      std::lock_guard lock(mu_);
      // The request is logged before an answer is looked up, so a dialog with no scripted answer
      // still shows in the log.
      std::ofstream(answers_.string() + ".log", std::ios::app) << dialog_log_line(spec);
      std::ifstream in(answers_);
      std::string line;
      // The answers file is read again on every call, and the non-blank line at index used_ is
      // taken, counting from 0. For example, with "choose /a", a blank line and "cancel", the
      // first call gets "choose /a" and the second gets "cancel".
      for (std::size_t i = 0; std::getline(in, line);) {
        if (line.empty()) continue;
        if (i++ == used_) {
          answer = line;
          break;
        }
      }
      // The counter moves only when a line was found, so once the answers run out, every later
      // dialog gets the no-answer outcome.
      if (!answer.empty()) ++used_;
    }
    // "choose " is 7 characters; what follows it becomes the chosen path. "cancel" gives an empty
    // outcome, "fail" throws, and any other text gives the error message.
    if (answer.starts_with("choose ")) return {std::filesystem::path(answer.substr(7)), {}};
    if (answer == "cancel") return {};
    if (answer == "fail") throw std::runtime_error("scripted dialog failure");
    return {std::nullopt, "No scripted answer for this dialog."};
  }

 private:
  std::filesystem::path answers_;
  std::mutex mu_;
  std::size_t used_ = 0;
  std::optional<std::string> clipboard_;
};

}  // namespace

std::shared_ptr<NativeServices> make_scripted_services(std::filesystem::path answers) {
  return std::make_shared<ScriptedServices>(std::move(answers));
}

}  // namespace tarmel::platform
