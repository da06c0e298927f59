/*
 * Sets the program's name, version and icon, and turns exceptions from event handlers into message
 * boxes. RunHandler wraps a callable in an event and sends it to a temporary target; delivery
 * passes through Application::notify, whose catch blocks show the error. This path needs a live
 * Application object.
 */
#include "application.h"

#include <QMessageBox>
#include <QPixmap>
#include <exception>

// Defines vorbelconv_xpm, drawn by icons/make_icon.py.
#include "icons/vorbelconv.xpm"
#include "paths.h"
#include "version.h"

namespace vorbel {

namespace {

// Registered once, on first use, so that the event and its target compare the same number.
QEvent::Type HandlerEventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

class HandlerEvent : public QEvent {
 public:
  explicit HandlerEvent(const std::function<void()>& handler)
      : QEvent(HandlerEventType()), handler_(handler) {}
  void run() const { handler_(); }

 private:
  // A reference, not a copy: sendEvent delivers before it returns, so the caller's handler
  // outlives the event. Posting the event instead would leave this dangling.
  const std::function<void()>& handler_;
};

class HandlerTarget : public QObject {
 protected:
  bool event(QEvent* event) override {
    if (event->type() != HandlerEventType()) return QObject::event(event);
    static_cast<HandlerEvent*>(event)->run();
    return true;
  }
};

}  // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QString::fromLatin1(kTitle));
  setApplicationVersion(
      QString::fromLatin1(kProgramVersion.data(), static_cast<qsizetype>(kProgramVersion.size())));
  setDesktopFileName(QStringLiteral("vorbelconv"));
  setWindowIcon(ApplicationIcon());
}

bool Application::notify(QObject* receiver, QEvent* event) {
  // This is the one place where events reach their handlers, so nothing
  // that a handler throws travels further into the event loop.
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    ShowException(ShownName(QByteArray(e.what())));
  } catch (...) {
    ShowException(tr("Unknown error"));
  }
  // Reports the event as unhandled; RunHandler ignores this result, so its caller carries on once
  // the box is closed.
  return false;
}

void Application::ShowException(const QString& message) {
  QMessageBox box(QMessageBox::Critical, QString::fromLatin1(kTitle), message, QMessageBox::Ok,
                  QApplication::activeWindow());
  // Keeps a message containing characters such as < from being read as rich text.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

void RunHandler(const std::function<void()>& handler) {
  HandlerTarget target;
  HandlerEvent event(handler);
  QCoreApplication::sendEvent(&target, &event);
}

QIcon ApplicationIcon() { return QIcon(QPixmap(vorbelconv_xpm)); }

void UseOffscreenPlatform() {
  // A variable that is set but empty counts as unset and is replaced.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
}

}  // namespace vorbel
