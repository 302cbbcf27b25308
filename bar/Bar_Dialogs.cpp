/*
 * Builds the downloader's three modal dialogs and runs them for the logic through WindowForms. The
 * two question dialogs keep the answer in choice_, which is read after exec() returns. The proxy
 * dialog returns nothing: it exchanges its values with the settings file through Proxy_Form_Load
 * and Proxy_Form_OK. WindowForms creates each dialog on the stack for a single showing, and after
 * the proxy dialog it calls proxy_changed_, if set, however the dialog was closed.
 */
#include "Bar_Dialogs.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace singara::bar {

namespace {

// Twips of the window designs to pixels at 96 dots per inch.
constexpr int Px(int twips) { return twips / 15; }

// Takes a fraction of a point, which setPointSize could not, because the dialogs use 9.75.
QFont Sans(double points) {
  QFont f(QStringLiteral("MS Sans Serif"));
  f.setPointSizeF(points);
  return f;
}

// Takes its geometry in twips: a width of 2775 gives 185 pixels. The button belongs to `parent`,
// so the caller does not delete it.
QPushButton* Button(QWidget* parent, const QString& text, int left, int top, int width, int height) {
  auto* b = new QPushButton(text, parent);
  b->setGeometry(Px(left), Px(top), Px(width), Px(height));
  b->setAccessibleName(text);
  return b;
}

}  // namespace

Form_Download_Error::Form_Download_Error(std::function<void()> proxy, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Ошибка при чтении из Интернет"));
  // CustomizeWindowHint with only the title hint leaves out the close button. Esc would go to
  // reject(), which the class overrides to do nothing.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
  setFixedSize(Px(4950), Px(3330));
  setFont(Sans(9.75));
  auto* label =
      new QLabel(QStringLiteral("При загрузке из Интернет произошла ошибка. Скорее всего связь потеряна, "
                                "нестабильная, сервер недоступен или неправильно задан прокси-сервер. "
                                "Рекомендуется проверить настройки прокси-сервера, выйти из программы и "
                                "попытаться продолжить загрузку через время. Выберите действие:"),
                 this);
  label->setObjectName(QStringLiteral("Label1"));
  label->setWordWrap(true);
  label->setGeometry(Px(120), Px(120), Px(4695), Px(1695));
  QPushButton* command3 = Button(this, QStringLiteral("Настроить прокси-сервер"), 1080, 1920, 2775, 375);
  QPushButton* command1 = Button(this, QStringLiteral("Попытаться еще раз"), 1080, 2400, 2775, 375);
  QPushButton* command2 = Button(this, QStringLiteral("Выйти из программы"), 1080, 2880, 2775, 375);
  command1->setObjectName(QStringLiteral("Command1"));
  command2->setObjectName(QStringLiteral("Command2"));
  command3->setObjectName(QStringLiteral("Command3"));
  command1->setDefault(true);
  connect(command1, &QPushButton::clicked, this, [this] {
    choice_ = 0;
    accept();
  });
  connect(command2, &QPushButton::clicked, this, [this] {
    choice_ = 1;
    accept();
  });
  // `proxy` is captured by value, since the constructor's argument is gone by the time of a click.
  // An empty function makes the button do nothing.
  connect(command3, &QPushButton::clicked, this, [proxy] {
    if (proxy) proxy();
  });
}

Exit_Form::Exit_Form(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Программа не завершила все задания"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setFixedSize(Px(5370), Px(3480));
  auto* label =
      new QLabel(QStringLiteral("Еще не все задания выполнены. Вы можете вернуться в программу и подождать, "
                                "пока все задания будут выполнены, можете выйти и сохранить до следующего "
                                "раза задания и можете не сохранять задания. Сделайте свой выбор."),
                 this);
  label->setObjectName(QStringLiteral("Label1"));
  label->setFont(Sans(12));
  label->setWordWrap(true);
  label->setGeometry(Px(120), Px(120), Px(5055), Px(1935));
  QPushButton* command1 = Button(this, QStringLiteral("Вернуться в программу"), 1320, 2040, 2535, 615);
  QPushButton* command2 = Button(this, QStringLiteral("Выйти и сохранить задания"), 120, 2760, 2295, 615);
  QPushButton* command3 = Button(this, QStringLiteral("Выйти и не сохранять задания"), 2880, 2760, 2295, 615);
  const int values[] = {0, 1, 2};
  QPushButton* buttons[] = {command1, command2, command3};
  for (int i = 0; i < 3; ++i) {
    buttons[i]->setObjectName(QStringLiteral("Command%1").arg(i + 1));
    buttons[i]->setFont(Sans(9.75));
    // v is a copy made for each button; capturing i by reference would leave the handlers with a
    // variable that no longer exists.
    connect(buttons[i], &QPushButton::clicked, this, [this, v = values[i]] {
      choice_ = v;
      accept();
    });
  }
  command1->setDefault(true);
  // Esc and the window manager's close give 0, as the default button does.
  connect(this, &QDialog::rejected, this, [this] { choice_ = 0; });
}

// Builds the widgets first and then fills them from the settings file. `system_proxy` is called
// here and again on OK without a test, so it must not be empty.
Proxy_Form::Proxy_Form(const QString& settings_file, std::function<QString()> system_proxy, QWidget* parent)
    : QDialog(parent), settings_file_(settings_file), system_proxy_(std::move(system_proxy)) {
  setWindowTitle(QStringLiteral("Укажите прокси-сервер"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFixedSize(Px(5145), Px(2970));
  auto* frame = new QGroupBox(QStringLiteral("Укажите прокси-сервер"), this);
  frame->setObjectName(QStringLiteral("Frame1"));
  frame->setGeometry(Px(120), 0, Px(4935), Px(2895));
  const QString options[] = {QStringLiteral("Связь напрямую (без прокси-сервера)"),
                             QStringLiteral("Связь через прокси-сервер, указанный в Internet Explorer"),
                             QStringLiteral("Связь через прокси-сервер, указанный ниже:")};
  auto* group = new QButtonGroup(this);
  // The index is also the value of ProxyChoice::option: 0 is a direct connection, 1 the system's
  // proxy and 2 the one typed in below. The rows stand 360 twips, or 24 pixels, apart.
  for (int i = 0; i < 3; ++i) {
    Option1[i] = new QRadioButton(options[i], frame);
    Option1[i]->setObjectName(QStringLiteral("Option1_%1").arg(i));
    Option1[i]->setGeometry(Px(120), Px(240 + 360 * i), Px(4700), Px(300));
    group->addButton(Option1[i], i);
    // clicked() is emitted for the user's clicks, not for setChecked(). That is why the
    // constructor and Command1_Click set the enabled state of the text boxes themselves.
    connect(Option1[i], &QRadioButton::clicked, this, [this] { Option_Click(); });
  }
  auto* label0 = new QLabel(QStringLiteral("Имя или адрес прокси-сервера"), frame);
  label0->setGeometry(Px(120), Px(1320), Px(1560), Px(405));
  label0->setWordWrap(true);
  Text1 = new QLineEdit(frame);
  Text1->setObjectName(QStringLiteral("Text1"));
  Text1->setGeometry(Px(1680), Px(1320), Px(3135), Px(405));
  Text1->setAccessibleName(label0->text());
  label0->setBuddy(Text1);
  auto* label1 = new QLabel(QStringLiteral("Порт прокси-сервера"), frame);
  label1->setGeometry(Px(120), Px(1920), Px(1900), Px(375));
  Text2 = new QLineEdit(frame);
  Text2->setObjectName(QStringLiteral("Text2"));
  Text2->setGeometry(Px(2040), Px(1845), Px(2775), Px(375));
  Text2->setAccessibleName(label1->text());
  label1->setBuddy(Text2);
  // Positions are relative to the frame, whose left edge lies 120 twips inside the window: 1320 -
  // 120 gives 1200 twips, or 80 pixels.
  QPushButton* ok = Button(frame, QStringLiteral("ОК"), 1320 - 120, 2400, 2415, 375);
  ok->setObjectName(QStringLiteral("Command1"));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, [this] { Command1_Click(); });

  const ProxyChoice c = Proxy_Form_Load(settings_file_, system_proxy_());
  Option1[c.option]->setChecked(true);
  Text1->setText(c.name);
  Text2->setText(c.port);
  Text1->setEnabled(c.texts_enabled());
  Text2->setEnabled(c.texts_enabled());
}

// Name and port can be edited only while the third option is chosen.
void Proxy_Form::Option_Click() {
  const bool on = Option1[2]->isChecked();
  Text1->setEnabled(on);
  Text2->setEnabled(on);
}

// Collects the checked option and both texts, even when the boxes are disabled, and passes them to
// Proxy_Form_OK. The option that comes back is the one shown, so the dialog agrees with the result
// before it closes.
void Proxy_Form::Command1_Click() {
  ProxyChoice chosen;
  for (int i = 0; i < 3; ++i)
    if (Option1[i]->isChecked()) chosen.option = i;
  chosen.name = Text1->text();
  chosen.port = Text2->text();
  const ProxyChoice c = Proxy_Form_OK(settings_file_, chosen, system_proxy_());
  Option1[c.option]->setChecked(true);
  // For option 2 the boxes keep what the user typed; for the other two they show what
  // Proxy_Form_OK returned.
  if (chosen.option != 2) {
    Text1->setText(c.name);
    Text2->setText(c.port);
  }
  Text1->setEnabled(c.texts_enabled());
  Text2->setEnabled(c.texts_enabled());
  accept();
}

int WindowForms::Download_Error() {
  // Proxy_Form() is the member function here, not the class, so proxy_changed_ runs while the
  // error dialog is still open and a retry comes after it.
  Form_Download_Error form([this] { Proxy_Form(); });
  form.raise();
  form.exec();
  return form.choice();
}

int WindowForms::Exit_Form() {
  // The prefix is needed because the member function of the same name hides the class inside
  // WindowForms.
  bar::Exit_Form form;
  form.exec();
  return form.choice();
}

void WindowForms::Proxy_Form() {
  bar::Proxy_Form form(settings_file_, system_proxy_);
  form.exec();
  // Runs after a cancelled dialog too, so the callback must cope with unchanged settings.
  if (proxy_changed_) proxy_changed_();
}

}  // namespace singara::bar
