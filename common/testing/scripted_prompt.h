// A Prompt that answers from a script, for tests.
//
// The test queues the answers in the order the code under test will ask; each prompt takes the
// next one and is recorded, so the test can check what was asked (icon, title, text, buttons).
// A prompt the script does not expect — none queued, a message where an entry was queued or the
// other way round, or an answer that is not one of the offered buttons — is a fault of the code
// under test: the unexpected-prompt handler is called with a description (by default it prints
// it and aborts the process; a GoogleTest suite may install one that records a failure), and the
// prompt then answers as if cancelled (a mismatched scripted answer is used up).
//
// Thread safety: one thread.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "prompt.h"

namespace singara {

class Scripted_Prompt : public Prompt {
 public:
  // One prompt as it was asked.
  struct Asked {
    enum class Kind { kMessage, kInput } kind;
    PromptIcon icon = PromptIcon::kNone;  // messages
    QString title;
    QString text;                                // message text, or the entry's label
    PromptButtons buttons = PromptButtons::kOk;  // messages
    PromptEcho echo = PromptEcho::kNormal;       // entries
  };

  Scripted_Prompt();

  // Queues the answer of the next message box.
  Scripted_Prompt& Answer(PromptAnswer answer);
  // Queues the answer of the next entry: a text, or nullopt for a cancelled entry.
  Scripted_Prompt& Enter(std::optional<QString> text);

  // Replaces the unexpected-prompt handler.
  void SetUnexpectedHandler(std::function<void(const std::string&)> handler);

  const std::vector<Asked>& asked() const { return asked_; }
  // Answers queued and not yet taken.
  size_t pending() const { return script_.size(); }

  PromptAnswer Message(PromptIcon icon, const QString& title, const QString& text,
                       PromptButtons buttons) override;
  std::optional<QString> Input(const QString& title, const QString& label, PromptEcho echo,
                               const QString& initial = QString()) override;

 private:
  struct Step {
    Asked::Kind kind;
    PromptAnswer answer = PromptAnswer::kOk;
    bool entered = false;  // an entry's text, or a cancelled entry
    QString text;
  };

  void Unexpected(const std::string& what, const Asked& asked);

  std::deque<Step> script_;
  std::vector<Asked> asked_;
  std::function<void(const std::string&)> unexpected_;
};

}  // namespace singara
