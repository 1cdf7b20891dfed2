// ScratchDir: a fresh folder for one test, removed with its contents at the
// end; LinkOrCopy for tests that would link a fixture in.
//
//   win::ScratchDir dir("supervise");          // /tmp/slogar-supervise-3f9a…
//   std::string log = dir.Join("crash.log");
//
// Test-only (the win_fakes library). Thread-compatible.
#ifndef SLOGAR_WIN_SCRATCH_FAKE_H_
#define SLOGAR_WIN_SCRATCH_FAKE_H_

#include <string>
#include <string_view>

namespace win {

class ScratchDir {
 public:
  // Creates "slogar-<name>-<random>" under the temporary folder.
  explicit ScratchDir(std::string_view name);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + relative.
  std::string Join(std::string_view relative) const;

 private:
  std::string path_;
};

// Makes `to` a link to the file or folder `from` where the system makes links
// without a privilege (Windows asks one), else a copy, a folder with all it
// holds. Paths are UTF-8; throws std::filesystem::filesystem_error when
// neither works.
void LinkOrCopy(const std::string& from, const std::string& to);

}  // namespace win

#endif  // SLOGAR_WIN_SCRATCH_FAKE_H_
