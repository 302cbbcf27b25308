/*
 * Answers prompts from one queue, which Answer and Enter fill at the back and Message and Input
 * empty from the front. Both record the prompt in asked_ before they look at the script, so a
 * prompt that fails is listed too. On a mismatch they call the handler and, if it returns, give a
 * cancelled result.
 */
#include "scripted_prompt.h"

#include <cstdio>
#include <cstdlib>

namespace singara {

Scripted_Prompt::Scripted_Prompt()
    : unexpected_([](const std::string& what) {
        std::fprintf(stderr, "Scripted_Prompt: %s\n", what.c_str());
        std::abort();
      }) {}

Scripted_Prompt& Scripted_Prompt::Answer(PromptAnswer answer) {
  script_.push_back(Step{Asked::Kind::kMessage, answer, false, QString()});
  return *this;
}

Scripted_Prompt& Scripted_Prompt::Enter(std::optional<QString> text) {
  // `entered` tells a cancelled entry from an empty text that was entered, as both store an empty
  // QString.
  script_.push_back(Step{Asked::Kind::kInput, PromptAnswer::kOk, text.has_value(), text.value_or(QString())});
  return *this;
}

void Scripted_Prompt::SetUnexpectedHandler(std::function<void(const std::string&)> handler) {
  unexpected_ = std::move(handler);
}

void Scripted_Prompt::Unexpected(const std::string& what, const Asked& asked) {
  unexpected_(what + " (title \"" + asked.title.toStdString() + "\", text \"" + asked.text.toStdString() +
              "\")");
}

PromptAnswer Scripted_Prompt::Message(PromptIcon icon, const QString& title, const QString& text,
                                      PromptButtons buttons) {
  asked_.push_back(Asked{Asked::Kind::kMessage, icon, title, text, buttons, PromptEcho::kNormal});
  if (script_.empty() || script_.front().kind != Asked::Kind::kMessage) {
    Unexpected(script_.empty() ? "unexpected message box" : "message box where an entry was scripted",
               asked_.back());
    // Dropped so that the wrong step does not also upset the prompts that follow.
    if (!script_.empty()) script_.pop_front();
    return CancellingAnswer(buttons);
  }
  const PromptAnswer answer = script_.front().answer;
  script_.pop_front();
  // The step is already used up here, so an answer the box lacks is not tried on the next prompt.
  if (!Offers(buttons, answer)) {
    Unexpected("scripted answer is not a button of the message box", asked_.back());
    return CancellingAnswer(buttons);
  }
  return answer;
}

std::optional<QString> Scripted_Prompt::Input(const QString& title, const QString& label, PromptEcho echo,
                                              const QString& /*initial*/) {
  asked_.push_back(
      Asked{Asked::Kind::kInput, PromptIcon::kNone, title, label, PromptButtons::kOkCancel, echo});
  if (script_.empty() || script_.front().kind != Asked::Kind::kInput) {
    Unexpected(script_.empty() ? "unexpected entry" : "entry where a message box was scripted",
               asked_.back());
    if (!script_.empty()) script_.pop_front();
    return std::nullopt;
  }
  // Copied, because pop_front destroys the element that front() refers to.
  const Step step = script_.front();
  script_.pop_front();
  if (!step.entered) return std::nullopt;
  return step.text;
}

}  // namespace singara
