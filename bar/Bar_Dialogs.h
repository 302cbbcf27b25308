// The downloader's own dialogs: Form_Download_Error, Exit_Form, Proxy_Form, and the forms
// interface the logic reaches them through.
#pragma once

#include <QDialog>
#include <functional>

#include "bar_ports.h"
#include "proxy_rules.h"

class QLineEdit;
class QRadioButton;

namespace singara::bar {

// "Ошибка при чтении из Интернет": 0 "Попытаться еще раз", 1 "Выйти из программы";
// "Настроить прокси-сервер" opens `proxy` and stays.
class Form_Download_Error : public QDialog {
 public:
  Form_Download_Error(std::function<void()> proxy, QWidget* parent = nullptr);
  int choice() const { return choice_; }

 protected:
  void reject() override {}  // no control box: one of the two buttons decides

 private:
  int choice_ = 0;
};

// "Программа не завершила все задания": 0 return, 1 exit keeping the tasks, 2 exit dropping them;
// Enter, Esc and Alt+F4 return to the program.
class Exit_Form : public QDialog {
 public:
  explicit Exit_Form(QWidget* parent = nullptr);
  int choice() const { return choice_; }

 private:
  int choice_ = 0;
};

// "Укажите прокси-сервер": writes [Proxy] of `settings_file`; `system_proxy` gives the system's
// proxy as host:port ("" for none).
class Proxy_Form : public QDialog {
 public:
  Proxy_Form(const QString& settings_file, std::function<QString()> system_proxy, QWidget* parent = nullptr);
  void Command1_Click();

  QRadioButton* Option1[3] = {};
  QLineEdit* Text1 = nullptr;
  QLineEdit* Text2 = nullptr;

 private:
  void Option_Click();
  QString settings_file_;
  std::function<QString()> system_proxy_;
};

// The forms of the running program.
class WindowForms : public BarForms {
 public:
  WindowForms(const QString& settings_file, std::function<QString()> system_proxy,
              std::function<void()> proxy_changed)
      : settings_file_(settings_file),
        system_proxy_(std::move(system_proxy)),
        proxy_changed_(std::move(proxy_changed)) {}
  int Download_Error() override;
  int Exit_Form() override;
  void Proxy_Form() override;

 private:
  QString settings_file_;
  std::function<QString()> system_proxy_;
  std::function<void()> proxy_changed_;
};

}  // namespace singara::bar
