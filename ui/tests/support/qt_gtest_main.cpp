// Entry point of the dialog tests: one QApplication for the whole process
// (on the offscreen platform unless another one is asked for), then GoogleTest.
#include <cstdlib>

#include <QApplication>

#include <gtest/gtest.h>

#include "testing/temp_tree.h"

// Under ThreadSanitizer: Qt's libraries are not instrumented and synchronise
// their own threads (e.g. its image thread pool) with futexes that the
// sanitizer cannot see, so races reported inside them are noise. Races in
// the program's own code are still reported. Without the sanitizer this hook
// is never called.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the name TSan looks up.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libQt6Core.so\n"
         "race:libQt6Gui.so\n"
         "race:libQt6Widgets.so\n";
}

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Qt's file dialogs read and write their history and last folder in
  // $XDG_CONFIG_HOME/QtProject.conf. Each test process gets a fresh, private
  // configuration folder, so a run neither depends on nor changes the user's.
  // It is made before the QApplication and removed after it has gone.
  const blobloader::testing::TempTree configHome;
  setenv("XDG_CONFIG_HOME", configHome.Root().c_str(), 1);
  int status = 0;
  {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    status = RUN_ALL_TESTS();
  }
  return status;
}
