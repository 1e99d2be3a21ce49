// One QApplication (offscreen platform) for a whole Qt test program. Listed
// among a test program's sources, so its registration is always linked in.
#include <QApplication>

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace {

class TQtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Without XDG_RUNTIME_DIR Qt makes runtime-<user> in the temporary
    // folder and leaves it there: the program gets a private one instead,
    // removed when its tests are done.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) {
      std::string pattern = std::filesystem::temp_directory_path().string() + "/tavrin-qt-XXXXXX";
      if (::mkdtemp(pattern.data())) {
        runtimeDir_ = pattern;
        ::setenv("XDG_RUNTIME_DIR", runtimeDir_.c_str(), 1);
      }
    }
    static int argc = 1;
    static char name[] = "tavrin_tests";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
    if (!runtimeDir_.empty()) {
      ::unsetenv("XDG_RUNTIME_DIR");
      std::error_code ec;
      std::filesystem::remove_all(runtimeDir_, ec);
    }
  }

 private:
  QApplication* app_ = nullptr;
  std::string runtimeDir_;
};

[[maybe_unused]] ::testing::Environment* const gQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new TQtEnvironment);

}  // namespace
