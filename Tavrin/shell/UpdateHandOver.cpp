#include "UpdateHandOver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QString>
#include <cstdio>

#include "Language.h"
#include "LogFile.h"
#include "UpdateSignature.h"

namespace {

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

void RemovePackage(const std::string& package) {
  ::unlink(package.c_str());
  ::unlink(SignatureFileFor(package).c_str());
}

}  // namespace

THandOverResult RunUpdateHandOver(const std::string& dataDir, const std::string& publicKeyPem, IMessageBoxes& boxes,
                                  const TInstallerLauncher& launch) {
  const std::string package = dataDir + kUpdatePackageName;
  const std::string installer = dataDir + kUpdateInstallerName;
  if (!Exists(package)) return THandOverResult::StartNormally;

  TMsgAnswer answer = boxes.Ask(nullptr, TMsgButtons::YesNoCancel, TMsgIcon::Question,
                                GetLangText("AppInit", "ConfirmUpdateText"), GetLangText("AppInit", "ConfirmUpdateTitle"));
  if (answer == TMsgAnswer::No) return THandOverResult::StartNormally;
  if (answer != TMsgAnswer::Yes) {
    RemovePackage(package);
    return THandOverResult::StartNormally;
  }

  std::string why;
  if (!VerifyDetachedSignature(package, SignatureFileFor(package), publicKeyPem, &why)) {
    LogError("UpdateHandOver: " + package + " refused: " + why);
    RemovePackage(package);
    return THandOverResult::StartNormally;
  }
  ::unlink(installer.c_str());
  if (::rename(package.c_str(), installer.c_str()) != 0) {
    LogError("UpdateHandOver: cannot rename " + package + " to " + installer);
    RemovePackage(package);
    return THandOverResult::StartNormally;
  }
  ::unlink(SignatureFileFor(package).c_str());
  // The data folder is private to the user, so is the installer.
  if (::chmod(installer.c_str(), 0700) != 0) LogError("UpdateHandOver: chmod " + installer);
  if (!launch(installer)) {
    // Leaving the user with no program at all would be worse than skipping the update.
    LogError("UpdateHandOver: cannot start " + installer);
    return THandOverResult::StartNormally;
  }
  LogInfo("UpdateHandOver: started " + installer);
  return THandOverResult::Ended;
}

bool LaunchInstallerDetached(const std::string& path) {
  return QProcess::startDetached(QString::fromStdString(path), {});
}
