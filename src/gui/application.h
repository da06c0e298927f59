// The application object of the window program: its title, its icon, and
// the default exception handler that turns an exception leaving an event
// handler into a message box.
#pragma once

#include <QApplication>
#include <QIcon>
#include <QString>
#include <functional>

namespace vorbel {

class Application : public QApplication {
  Q_OBJECT
 public:
  // The title that heads the message boxes and names the program.
  static constexpr const char* kTitle = "Vorbel Converter";

  // Takes argc and argv as QApplication does; the caller decides how much
  // of the command line Qt sees.
  Application(int& argc, char** argv);

  // Delivers the event; an exception that its handler lets out is caught
  // here and shown with ShowException, and the program goes on.
  bool notify(QObject* receiver, QEvent* event) override;

  // Shows message in a modal error box with an OK button, titled kTitle.
  static void ShowException(const QString& message);
};

// Runs handler as an event of its own that the application delivers. An
// exception that the handler lets out thus reaches Application::notify
// without passing through the toolkit's widget code, which is not built to
// be unwound. Every event handler of the window that may throw runs so.
void RunHandler(const std::function<void()>& handler);

// Returns the program's icon, 32 x 32 pixels in 16 colours.
QIcon ApplicationIcon();

// Makes the application made next run on the offscreen platform, which
// needs no screen, unless QT_QPA_PLATFORM names another. The window's tests
// and benchmarks call it first thing; the program itself never does.
void UseOffscreenPlatform();

}  // namespace vorbel
