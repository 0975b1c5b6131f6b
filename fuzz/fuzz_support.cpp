/*
 * Prepares the surroundings of one fuzz input and drives a session through it. A harness enters
 * the scratch folder before writing files, whose names are relative to it, and queues its keys
 * before the session starts. The folder's path and the workspace's storage are static, so sessions
 * must run one after another.
 */
#include "fuzz/fuzz_support.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <new>

#include "session/session.h"

namespace veskal::fuzz {

bool enter_clean_scratch_folder() {
  static std::filesystem::path folder;
  std::error_code error;
  if (folder.empty()) {
    std::string name =
        (std::filesystem::temp_directory_path(error) / "veskal-fuzz-XXXXXX").string();
    if (error || !::mkdtemp(name.data())) return false;
    folder = name;
  }
  std::filesystem::current_path(folder, error);
  if (error) return false;
  // Removing a device link deletes the link itself, not the device behind it.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    std::filesystem::remove_all(entry.path(), error);
  for (const char* extension : {".PRC", ".SRC", ".LST", ".DAT"}) {
    std::filesystem::create_symlink("/dev/zero", std::string("ZERO") + extension, error);
    std::filesystem::create_symlink("/dev/null", std::string("NULL") + extension, error);
  }
  return true;
}

void write_file(const std::string& name, std::string_view bytes) {
  if (std::FILE* f = std::fopen(name.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

void type_keys(MemoryConsole& console, std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    // The bytes E0 48 press scan code 0x48; an E0 that ends the input has no partner and is typed
    // as is.
    if (b == 0xE0 && i + 1 < bytes.size()) {
      console.press(static_cast<uint8_t>(bytes[++i]));
      continue;
    }
    console.type(bytes.substr(i, 1));
  }
}

void run_session(BoundedConsole& console, int startup_argument,
                 const std::function<void(Workspace&)>& setup,
                 const std::function<void(const Workspace&)>& inspect) {
  QuietServices services;
  // The workspace is large: it is built afresh for every input in one
  // place, so that no input pays for fresh pages.
  alignas(Workspace) static unsigned char place[sizeof(Workspace)];
  // Static storage destroys no workspace by itself; this guard does so on every way out, before
  // the next input builds there.
  struct Built {
    Workspace* ws;
    ~Built() { ws->~Workspace(); }
  } built{new (place) Workspace(console, services)};
  Workspace& ws = *built.ws;
  if (setup) setup(ws);
  try {
    initialise(ws, startup_argument);
  } catch (const SessionEnd&) {
    // When start-up ends the session, `inspect` is skipped too, so the caller's results keep their
    // initial values.
    shut_down(ws);
    return;
  }
  main_loop(ws);
  if (inspect) inspect(ws);
}

}  // namespace veskal::fuzz
