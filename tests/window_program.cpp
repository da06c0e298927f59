// The window program as vorbelconv runs it, for the tests of its command
// line: once the window shows, it prints what the window opened and the
// style it is drawn in, and ends.
#include <QApplication>
#include <QPlainTextEdit>
#include <QStyle>
#include <cstdio>

#include "filecontrols.h"
#include "main.h"
#include "program.h"

int main(int argc, char* argv[]) {
  return vorbel::RunWindowProgram(argc, argv, [](vorbel::Tfrmmain& form) {
    std::printf("folder %s\n", form.DirectoryListBox1->directoryPath().constData());
    for (const QByteArray& name : form.LstFiles->selectedNames()) {
      std::printf("selected %s\n", name.constData());
    }
    std::printf("style %s\n", qPrintable(QApplication::style()->name()));
    const QString log = form.MmoLog->toPlainText();
    if (!log.isEmpty()) std::printf("log %s\n", qPrintable(log));
    std::fflush(stdout);
    QApplication::quit();
  });
}
