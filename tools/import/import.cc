/*
 * Turns an opened rip into the bytes and messages of a dump, in two steps. import_names opens the
 * rip and names the files to be read and written; prepare_import takes that same opened rip,
 * checks its length against the lead-out, reads the subchannel and fills in the subcode, the table
 * of contents and the lines to say. Nothing here writes an output or prints: a failure comes back
 * as text in the result, and the caller does the rest.
 */
#include "import/import.h"

#include "companion/companion.h"
#include "text/file_text.h"
#include "text/paths.h"

namespace tolvex::import {
namespace {

constexpr std::uint8_t ADR_POSITION = 0x10;  // ADR 1: the Q channel carries position

std::string quoted_text(const std::string& text) {
  return show_path(text);
}

// "track 2 at LBA 1300: "Café Lights" by "The Singers"", with what is known of it.
std::string track_line(const rip::Track& track) {
  std::string line =
      "track " + std::to_string(track.number) + " at LBA " + std::to_string(track.start);
  if ((track.control & DATA_TRACK_CONTROL) != 0) line += " (data)";
  if (!track.title.empty()) line += ": " + quoted_text(track.title);
  // With no title the performer needs the colon itself: track 2 at LBA 1300: by "The Singers".
  if (!track.performer.empty())
    line += (track.title.empty() ? ": by " : " by ") + quoted_text(track.performer);
  return line;
}

TableOfContents toc_of(const std::vector<rip::Track>& tracks, std::int64_t end,
                       std::uint8_t lead_out_control) {
  TableOfContents toc;
  for (const rip::Track& t : tracks) {
    // The mask keeps a wide control value out of the ADR nibble: control 0x04 gives 0x14.
    toc.tracks.push_back({t.number, static_cast<std::uint8_t>(ADR_POSITION | (t.control & 0x0F)),
                          static_cast<std::uint32_t>(t.start)});
  }
  toc.lead_out = static_cast<std::uint32_t>(end);
  toc.lead_out_adr_control = static_cast<std::uint8_t>(ADR_POSITION | (lead_out_control & 0x0F));
  return toc;
}

void titles_report(const rip::Rip& rip, const std::vector<rip::Track>& tracks,
                   std::vector<std::string>& report) {
  if (!rip.titles_from.empty()) {
    std::string line = "titles from " + rip.titles_from;
    if (!rip.title.empty()) line += ": the disc " + quoted_text(rip.title);
    if (!rip.performer.empty())
      line += (rip.title.empty() ? ": the disc by " : " by ") + quoted_text(rip.performer);
    report.push_back(line);
  }
  // A lone track is listed only when some source gave titles; two or more are listed even without
  // any.
  if (tracks.size() < 2 && rip.titles_from.empty()) return;
  for (const rip::Track& t : tracks) report.push_back(track_line(t));
}

}  // namespace

ImportNames import_names(const ImportRequest& request) {
  ImportNames names;
  names.subcode_path = replace_extension(request.image_name, "subcode");
  names.toc_path = replace_extension(names.subcode_path, "toc");
  names.opened = rip::open_rip(request.rip);
  if (names.opened.rip) {
    for (const NativeString& file : names.opened.rip->files)
      names.inputs.push_back({"input", file});
  } else {
    // A rip that did not open still gets its inputs named, because the plan is checked before the
    // work; the reason waits in names.opened until prepare_import returns it.
    names.inputs.push_back({"input", request.rip});
    for (const NativeString& file : rip::companion_files(request.rip))
      names.inputs.push_back({"input", file});
  }
  return names;
}

PreparedImport prepare_import(const ImportRequest& request, const rip::OpenedRip& opened) {
  PreparedImport result;
  if (!opened.rip) {
    result.error = opened.error;
    return result;
  }
  const rip::Rip& rip = *opened.rip;
  const std::int64_t lead_out = request.lead_out ? *request.lead_out : rip.end;
  const std::int64_t sectors = rip::sectors_held(rip);
  // The lead-out is the first LBA past the end, so equality passes: 1000 sectors hold LBA 0 to 999
  // and allow a lead-out of 1000, while 1300 is reported as 300 short. A requested lead-out below
  // the rip's length passes too.
  if (lead_out > sectors) {
    result.error = show_path(rip.files[rip.subchannel.front().file]) + ": holds " +
                   count_of(static_cast<std::uint64_t>(sectors), "sector") + ", " +
                   std::to_string(lead_out - sectors) + " short of the lead-out at LBA " +
                   std::to_string(lead_out);
    return result;
  }
  rip::PlacedSubchannel placed = rip::read_subchannel(rip, request.sub_offset);
  if (!placed.error.empty()) {
    result.error = placed.error;
    return result;
  }
  result.notices = rip.notices;
  result.notices.insert(result.notices.end(), placed.notices.begin(), placed.notices.end());
  // Tracks found in the Q channel win over the rip's own. This is a reference into placed or rip,
  // not a copy, and tracks.back() below needs at least one entry.
  const std::vector<rip::Track>& tracks = placed.q_tracks.empty() ? rip.tracks : placed.q_tracks;
  if (rip.kind == rip::RipKind::RAW) {
    result.notices.push_back(
        show_path(rip.path) +
        (placed.q_tracks.empty()
             ? std::string(": its Q channel tells no track, so the .toc has one for the whole rip")
             : ": its Q channel shows " + count_of(tracks.size(), "track")));
  }
  // The lead-out carries the control bits of the track before it.
  result.toc =
      toc_of(tracks, lead_out,
             rip.kind == rip::RipKind::CLONE_CD ? rip.lead_out_control : tracks.back().control);
  // Only the subcode is moved out; placed.q_tracks must stay whole, since tracks may refer to it
  // until titles_report is done.
  result.subcode = std::move(placed.subcode);
  result.report.push_back(
      "the rip has no lead-in: wrote " + std::to_string(LBA_OFFSET) +
      " zero sectors before LBA 0 (its real content is lost; tolvex only watches it)");
  if (rip.sessions_left_out != 0) {
    result.report.push_back("left out " + count_of(rip.sessions_left_out, "later session") +
                            ": the .toc holds the first session's " +
                            count_of(rip.tracks.size(), "track") + " and its lead-out");
  }
  titles_report(rip, tracks, result.report);
  return result;
}

}  // namespace tolvex::import
