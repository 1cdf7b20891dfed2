/*
 * Turns errno values and std::error_code values into short Russian texts and wraps them as
 * base::Error. ErrnoText holds the errno table; the error_code overload of OsErrorText chooses
 * between it and the per-system OsErrorText(int), and WithWhat puts the subject in front.
 */
#include "win/files.h"

#include <cerrno>
#include <string>

namespace win {

std::string ErrnoText(int code) {
  switch (code) {
    case ENOENT:
      return "нет такого файла или папки";
    case EACCES:
    case EPERM:
      return "нет доступа";
    case EEXIST:
      return "файл уже существует";
    case ENOSPC:
      return "на диске нет места";
#ifdef EDQUOT
    // The guard is for C libraries whose <cerrno> does not define EDQUOT.
    case EDQUOT:
      return "превышена квота диска";
#endif
    case EROFS:
      return "диск только для чтения";
    case EISDIR:
      return "это папка, а не файл";
    case ENOTDIR:
      return "часть пути — не папка";
    case ENAMETOOLONG:
      return "слишком длинное имя";
    case EIO:
      return "ошибка ввода-вывода";
    case EMFILE:
    case ENFILE:
      return "открыто слишком много файлов";
    case ENOMEM:
      return "не хватает памяти";
    case EBUSY:
      return "файл занят";
    case EXDEV:
      return "нельзя переместить на другой диск";
    case ENOTEMPTY:
      return "папка не пуста";
    case EINVAL:
      return "неверный аргумент";
    default:
      // The number stays in the text so that unlisted codes can be told apart: 200 gives
      // "системная ошибка 200".
      return "системная ошибка " + std::to_string(code);
  }
}

namespace {

// For ENOENT and "a.txt" the message is "a.txt: нет такого файла или папки"; an empty `what` drops
// the colon too.
base::Error WithWhat(std::string text, std::string_view what) {
  if (what.empty()) return base::Error::New(std::move(text));
  return base::Error::New(std::string(what) + ": " + text);
}

}  // namespace

base::Error OsError(int code, std::string_view what) { return WithWhat(OsErrorText(code), what); }

base::Error ErrnoError(int code, std::string_view what) { return WithWhat(ErrnoText(code), what); }

std::string OsErrorText(const std::error_code& ec) {
  // One number can mean different things in the two categories: on Windows 5 is EIO as an errno
  // but "access denied" as a system code.
  return ec.category() == std::generic_category() ? ErrnoText(ec.value()) : OsErrorText(ec.value());
}

base::Error OsError(const std::error_code& ec, std::string_view what) {
  return WithWhat(OsErrorText(ec), what);
}

}  // namespace win
