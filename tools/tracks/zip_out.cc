#include "tracks/zip_out.h"

#ifdef TOLVEX_HAVE_ZIP
#include <zip.h>
#endif

namespace tolvex::tracks {

#ifdef TOLVEX_HAVE_ZIP

namespace {

// Copies the text, because libzip's own string belongs to the archive and is gone once fail
// discards it.
std::string zip_problem(zip_t* archive) {
  return zip_strerror(archive);
}

// The same song makes the same archive, run after run: its entries dated as reproducible
// archives are, 1980-01-01 00:00 (the first day DOS time holds), not the time of the run, whose
// local-time form would also change the bytes with the time zone.
void set_entry_time(zip_t* archive, zip_int64_t index) {
  constexpr zip_uint16_t FIRST_DOS_DATE = (0 << 9) | (1 << 5) | 1;  // years from 1980, month, day
  zip_file_set_dostime(archive, static_cast<zip_uint64_t>(index), 0, FIRST_DOS_DATE, 0);
}

}  // namespace

bool zip_available() {
  return true;
}

std::optional<std::string> zip_bytes(std::vector<std::uint8_t>& out, const std::string& cdg_name,
                                     std::span<const std::uint8_t> cdg,
                                     const std::string& audio_name,
                                     const std::optional<platform::NativeString>& audio) {
  zip_error_t reason;
  zip_error_init(&reason);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &reason);
  zip_t* archive =
      buffer ? zip_open_from_source(buffer, ZIP_CREATE | ZIP_TRUNCATE, &reason) : nullptr;
  if (!archive) {
    std::string text =
        std::string("the zip library cannot write it: ") + zip_error_strerror(&reason);
    zip_error_fini(&reason);
    if (buffer) zip_source_free(buffer);
    return text;
  }
  zip_error_fini(&reason);
  zip_source_keep(buffer);  // the archive's bytes are read from it once it is closed
  const auto fail = [&](std::string text) {
    zip_discard(archive);
    zip_source_free(buffer);
    return std::optional<std::string>(std::move(text));
  };
  zip_source_t* cdg_source = zip_source_buffer(archive, cdg.data(), cdg.size(), 0);
  const zip_int64_t cdg_index =
      cdg_source ? zip_file_add(archive, cdg_name.c_str(), cdg_source, ZIP_FL_ENC_UTF_8) : -1;
  if (cdg_index < 0) {
    if (cdg_source) zip_source_free(cdg_source);
    return fail(zip_problem(archive));
  }
  zip_set_file_compression(archive, static_cast<zip_uint64_t>(cdg_index), ZIP_CM_DEFLATE, 9);
  set_entry_time(archive, cdg_index);
  if (audio) {
    zip_source_t* audio_source = zip_source_file(archive, audio->c_str(), 0, -1);
    const zip_int64_t audio_index =
        audio_source ? zip_file_add(archive, audio_name.c_str(), audio_source, ZIP_FL_ENC_UTF_8)
                     : -1;
    if (audio_index < 0) {
      if (audio_source) zip_source_free(audio_source);
      return fail(zip_problem(archive));
    }
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(audio_index), ZIP_CM_STORE, 0);
    set_entry_time(archive, audio_index);
  }
  if (zip_close(archive) != 0) return fail(zip_problem(archive));
  // The archive stands in the buffer now: read out whole.
  zip_stat_t stat;
  zip_stat_init(&stat);
  std::optional<std::string> problem;
  if (zip_source_stat(buffer, &stat) != 0 || zip_source_open(buffer) != 0) {
    problem = std::string("the zip library cannot read back the archive it made");
  } else {
    out.resize(static_cast<std::size_t>(stat.size));
    if (zip_source_read(buffer, out.data(), out.size()) != static_cast<zip_int64_t>(out.size()))
      problem = std::string("the zip library cannot read back the archive it made");
    zip_source_close(buffer);
  }
  zip_source_free(buffer);
  return problem;
}

#else

bool zip_available() {
  return false;
}

std::optional<std::string> zip_bytes(std::vector<std::uint8_t>&, const std::string&,
                                     std::span<const std::uint8_t>, const std::string&,
                                     const std::optional<platform::NativeString>&) {
  return std::string("this build has no zip library");
}

#endif

}  // namespace tolvex::tracks
