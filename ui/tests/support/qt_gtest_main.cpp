// Entry point of the dialog tests: one QApplication for the whole process
// (on the offscreen platform unless another one is asked for), then GoogleTest.
#include <cstdlib>
#include <string>

#include <boost/filesystem.hpp>

#include <QApplication>

#include <gtest/gtest.h>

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

namespace {

// Qt's file dialogs read and write their history and last folder in
// $XDG_CONFIG_HOME/QtProject.conf. Each test process gets a fresh, private
// configuration folder, so a run neither depends on nor changes the user's.
class PrivateConfigHome {
 public:
  PrivateConfigHome() {
    std::string pattern = (boost::filesystem::temp_directory_path() / "blobloader-qtconf-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) {
      path_ = pattern;
      setenv("XDG_CONFIG_HOME", path_.c_str(), 1);
    }
  }
  ~PrivateConfigHome() {
    boost::system::error_code ignored;
    if (!path_.empty()) boost::filesystem::remove_all(path_, ignored);
  }
  PrivateConfigHome(const PrivateConfigHome&) = delete;
  PrivateConfigHome& operator=(const PrivateConfigHome&) = delete;

 private:
  std::string path_;
};

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const PrivateConfigHome configHome;
  int status = 0;
  {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    status = RUN_ALL_TESTS();
  }
  return status;
}
