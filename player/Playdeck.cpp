// The player's window.
#include "Playdeck.h"

#include <QKeyEvent>
#include <QVBoxLayout>

namespace singara {

namespace {

// Shows the song's words in a window and turns key presses into PlayerLogic commands. A 30 ms
// timer and each handled key lead to Refresh, which takes a fresh view from the logic and updates
// the labels only when something changed. The window keeps no playing state of its own apart from
// shown_, the text last displayed. When the view says the song is finished, Refresh stops the
// timer and closes the window.
QLabel* BigLabel(int point_size, QWidget* parent) {
  auto* label = new QLabel(parent);
  QFont font = label->font();
  font.setPointSize(point_size);
  font.setBold(true);
  label->setFont(font);
  label->setAlignment(Qt::AlignCenter);
  label->setTextFormat(Qt::RichText);
  return label;
}

}  // namespace

Playdeck::Playdeck(PlayerLogic& logic, QWidget* parent) : QWidget(parent), logic_(logic) {
  setObjectName(QStringLiteral("Playdeck"));
  setFocusPolicy(Qt::StrongFocus);
  setStyleSheet(QStringLiteral("background: #101030; color: #e0e0ff;"));
  auto* layout = new QVBoxLayout(this);
  heading_ = BigLabel(28, this);
  line1_ = BigLabel(40, this);
  line2_ = BigLabel(40, this);
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("status"));
  line1_->setObjectName(QStringLiteral("line1"));
  line2_->setObjectName(QStringLiteral("line2"));
  heading_->setObjectName(QStringLiteral("heading"));
  layout->addWidget(heading_, 2);
  layout->addWidget(line1_, 2);
  layout->addWidget(line2_, 2);
  layout->addWidget(status_, 0);
  resize(1024, 600);
  // Connecting by member pointer lets Refresh be a plain private method, without a slot
  // declaration.
  connect(&timer_, &QTimer::timeout, this, &Playdeck::Refresh);
  timer_.start(30);
  // Fills the labels before the first tick. It follows the start because Refresh may stop the
  // timer.
  Refresh();
}

void Playdeck::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  activateWindow();
  setFocus();
}

void Playdeck::keyPressEvent(QKeyEvent* event) {
  const bool ctrl = event->modifiers() & Qt::ControlModifier;
  const bool shift = event->modifiers() & Qt::ShiftModifier;
  switch (event->key()) {
    case Qt::Key_Right:
      logic_.Press(PlayerKey::kTempoUp);
      break;
    case Qt::Key_Left:
      logic_.Press(PlayerKey::kTempoDown);
      break;
    case Qt::Key_Up:
      logic_.Press(ctrl ? PlayerKey::kShiftUp : PlayerKey::kTonUp);
      break;
    case Qt::Key_Down:
      logic_.Press(ctrl ? PlayerKey::kShiftDown : PlayerKey::kTonDown);
      break;
    case Qt::Key_M:
      logic_.Press(PlayerKey::kMelody);
      break;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
      logic_.Press(PlayerKey::kVolumeUp);
      break;
    case Qt::Key_Minus:
      logic_.Press(PlayerKey::kVolumeDown);
      break;
    case Qt::Key_I:
      logic_.Press(shift ? PlayerKey::kInstrumentDown : PlayerKey::kInstrumentUp);
      break;
    case Qt::Key_Space:
      logic_.Press(PlayerKey::kPause);
      break;
    case Qt::Key_Escape:
      close();
      return;
    default:
      // Unhandled keys go to the base class, which ignores them so that a parent can have them.
      QWidget::keyPressEvent(event);
      return;
  }
  Refresh();
}

void Playdeck::Refresh() {
  const PlayerView v = logic_.View();
  if (v.finished) {
    timer_.stop();
    close();
    return;
  }
  const QString title = v.title.isEmpty() ? QStringLiteral("Playdeck") : v.title;
  if (windowTitle() != title) setWindowTitle(title);
  QString heading;
  // A negative countdown leaves the heading empty; zero is still shown.
  if (v.countdown >= 0) {
    heading = v.title.toHtmlEscaped();
    if (!v.performer.isEmpty())
      heading += QStringLiteral("<br><small>") + v.performer.toHtmlEscaped() + QStringLiteral("</small>");
    heading += QStringLiteral("<br>") + QString::number(v.countdown);
  }
  // The label shows rich text, so the words are escaped and only the colour span is markup.
  const QString line1 = QStringLiteral("<span style='color:#ffd040'>") + v.lit.toHtmlEscaped() +
                        QStringLiteral("</span>") + v.unlit.toHtmlEscaped();
  const QString shown =
      heading + QLatin1Char('\n') + line1 + QLatin1Char('\n') + v.next + QLatin1Char('\n') + v.status;
  // The joined text serves as a key for all four labels: most ticks can end here without a
  // repaint. Anything newly displayed must be added to it, or its changes would go unseen.
  if (shown == shown_) return;
  shown_ = shown;
  heading_->setText(heading);
  line1_->setText(line1);
  line2_->setText(v.next.toHtmlEscaped());
  status_->setText(v.status);
}

}  // namespace singara
