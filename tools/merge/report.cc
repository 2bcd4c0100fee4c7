/*
 * Turns the merge's tallies into lines of text for the user. count_records runs first: it walks
 * each read's placed records and adds up the program and lead-in counters that report later
 * prints. report then builds its lines from those counters, from the slips and votes of each read
 * and from the pack totals, and changes none of them. Sector indexes start at the beginning of the
 * lead-in, so an LBA is the index less lead_in, and the stretches shown to the user are in LBAs
 * with both ends included.
 */
#include <algorithm>
#include <bit>

#include "companion/companion.h"
#include "merge/stages.h"
#include "text/file_text.h"
#include "text/paths.h"

namespace tolvex::merge {

namespace {

constexpr std::size_t STRETCHES_SHOWN = 4;

using Stretches = std::vector<std::pair<std::int64_t, std::int64_t>>;

// "LBA" is written once, before the first stretch, and a stretch of one sector as a single number.
// Six stretches might read "LBA 0..1, 3, 7, 9 and 2 more stretches". An empty list gives an empty
// string.
std::string stretches_text(const Stretches& stretches) {
  std::string text;
  for (std::size_t k = 0; k < stretches.size() && k < STRETCHES_SHOWN; ++k) {
    const auto [from, to] = stretches[k];
    text += (k == 0 ? "LBA " : ", ") + std::to_string(from) +
            (to > from ? ".." + std::to_string(to) : std::string());
  }
  if (stretches.size() > STRETCHES_SHOWN) {
    const std::size_t more = stretches.size() - STRETCHES_SHOWN;
    text += " and " + std::to_string(more) + (more == 1 ? " more stretch" : " more stretches");
  }
  return text;
}

// The LBAs of the sectors in [from, to) that `chosen` picks, as stretches first..last, and how
// many they are.
template <typename Chosen>
Stretches stretches_of(std::size_t from, std::size_t to, std::int64_t lead_in, Chosen chosen,
                       std::uint64_t& count) {
  Stretches stretches;
  // The caller's count is set afresh here, not added to.
  count = 0;
  for (std::size_t s = from; s < to; ++s) {
    if (!chosen(s)) continue;
    ++count;
    const std::int64_t lba = static_cast<std::int64_t>(s) - lead_in;
    // Sectors come in rising order, so a new one can touch no stretch but the last. With lead_in
    // 150, chosen sectors 150, 151 and 153 give 0..1 and 3..3, and a count of 3.
    if (!stretches.empty() && stretches.back().second + 1 == lba)
      stretches.back().second = lba;
    else
      stretches.push_back({lba, lba});
  }
  return stretches;
}

// The program-area sectors a read holds no record for: at its end, or stretches within.
std::string missing_text(const ReadState& read, std::size_t sectors, std::int64_t lead_in) {
  std::uint64_t missing = 0;
  // The search starts at LBA 0, so sectors lacking from the lead-in are not told. record_of needs
  // an entry for each sector below `sectors`; a negative one means no record.
  const Stretches stretches = stretches_of(
      static_cast<std::size_t>(lead_in), sectors, lead_in,
      [&](std::size_t s) { return read.record_of[s] < 0; }, missing);
  if (missing == 0) return {};
  const auto last = static_cast<std::int64_t>(sectors) - 1 - lead_in;
  // A single gap that reaches the last sector is a read that ended early. A gap at the end with
  // another before it is listed by stretches instead.
  if (stretches.size() == 1 && stretches[0].second == last)
    return "; it stops " + count_of(missing, "sector") + " before the longest read";
  return "; it lacks " + count_of(missing, "sector") + ": " + stretches_text(stretches);
}

std::string read_line(const ReadState& read, std::size_t sectors, std::int64_t lead_in) {
  std::string line = show_path(read.input->name) + ": " +
                     count_of(read.program_records, "program sector") + ", " +
                     std::to_string(read.program_q) + " with a good Q";
  if (read.lead_in_data)
    line += "; lead-in " + count_of(read.lead_in_records, "sector") + ", " +
            std::to_string(read.lead_in_q) + " with a good Q";
  // A copy or a read without a vote gets no pack counts, but its missing sectors are still told.
  if (!votes(read) || read.copy_of) return line + missing_text(read, sectors, lead_in);
  line += "; its own packs " + std::to_string(read.own.clean) + " clean, " +
          std::to_string(read.own.corrected) + " corrected, " + std::to_string(read.own.beyond) +
          " beyond repair; " + std::to_string(read.own.alone) + " supplied by it alone";
  return line + missing_text(read, sectors, lead_in);
}

std::string slip_line(const NativeString& name, const Stretch& s) {
  // The range includes its last record: first_lba 100 with 5 records gives 100..104. The cast
  // keeps the sum signed, as an LBA may be negative.
  const std::string range = "LBA " + std::to_string(s.first_lba) + ".." +
                            std::to_string(s.first_lba + static_cast<std::int64_t>(s.records) - 1);
  // The sign of the offset picks the words and its size the number: 2 is "2 sectors late", each
  // record holding the sector 2 before its place; -2 is early, and the sector after.
  const auto by = static_cast<std::uint64_t>(std::abs(s.offset));
  return show_path(name) + ": records of " + range + " run " + count_of(by, "sector") +
         (s.offset > 0 ? " late" : " early") + " (each holds the sector " + std::to_string(by) +
         (s.offset > 0 ? " before" : " after") + " its place); placed where they belong";
}

// Unlike missing_text this starts at sector 0, so lead-in stretches appear with negative LBAs. The
// count is dropped, since the caller prints blank_records.
Stretches blank_stretches(const ReadState& read, std::int64_t lead_in) {
  std::uint64_t count = 0;
  return stretches_of(
      0, read.blank.size(), lead_in, [&](std::size_t s) { return read.blank[s]; }, count);
}

// At most one line a read, and the order of the tests matters: being a copy hides being set aside,
// which hides the plain count of blank sectors. A read with none of these gets no line.
std::vector<std::string> vote_lines(const std::vector<ReadState>& reads, std::int64_t lead_in) {
  std::vector<std::string> lines;
  for (const ReadState& read : reads) {
    const std::string name = show_path(read.input->name);
    if (read.copy_of) {
      const std::string original = show_path(reads[*read.copy_of].input->name);
      lines.push_back(read.copy_differs == 0
                          ? name + " is a copy of " + original +
                                ": the same bytes in its program records; counted once"
                          : name + " is a near copy of " + original + ": the same bytes but in " +
                                count_of(read.copy_differs, "program record") +
                                "; where they hold the same it is counted once");
    } else if (read.set_aside) {
      lines.push_back(name + ": no R-W data in " + std::to_string(read.blank_records) + " of the " +
                      count_of(read.records_where_others_have_data, "sector") +
                      " where another read has some (a drive that returns none); its symbols "
                      "there do not vote");
    } else if (read.blank_records != 0) {
      lines.push_back(name + ": no R-W data in " + count_of(read.blank_records, "sector") +
                      " where another read has some" +
                      (read.distrusted ? ", and " + std::to_string(read.distrusted) +
                                             " more of silence beside them that no other read "
                                             "confirms"
                                       : std::string()) +
                      " (" + stretches_text(blank_stretches(read, lead_in)) +
                      "); its symbols there do not vote");
    }
  }
  return lines;
}

std::string summary_line(const Totals& t) {
  // Packs that no read holds are added to those beyond repair, then named again as part of them: 3
  // unrepairable and 2 missing print as "5 beyond repair (2 of them held by no read)".
  std::string line = count_of(t.packs, "pack") + ": " + std::to_string(t.agreed) + " agreed, " +
                     std::to_string(t.repaired) + " repaired from the reads (" +
                     std::to_string(t.weak) + " of them weak, " + std::to_string(t.conflicts) +
                     " in conflict), " + std::to_string(t.unrepairable + t.missing) +
                     " beyond repair";
  if (t.missing) line += " (" + std::to_string(t.missing) + " of them held by no read)";
  return line;
}

}  // namespace

void count_records(std::vector<ReadState>& reads, std::int64_t lead_in, std::size_t program_end) {
  // With program_end 1150 and lead_in 150 the program area is LBA 0 to 999. Records at 1000 or
  // later enter neither count.
  const auto lead_out = static_cast<std::int64_t>(program_end) - lead_in;
  for (ReadState& read : reads) {
    const auto& subcode = read.input->subcode;
    for (std::size_t i = 0; i < read.placement.lba.size(); ++i) {
      const bool good_q = read.placement.q_crc_holds(i);
      const std::int64_t lba = read.placement.lba[i];
      if (lba >= 0 && lba < lead_out) {
        ++read.program_records;
        read.program_q += good_q;
      } else if (lba < 0) {
        ++read.lead_in_records;
        read.lead_in_q += good_q;
        // A lead-in counts as data once one record has a good Q or any bit set; until then
        // read_line leaves the lead-in out.
        read.lead_in_data =
            read.lead_in_data || good_q || record_bits(subcode.data() + i * SECTOR_SIZE) != 0;
      }
    }
    // Swapping with an empty vector gives the memory back, which clear() need not do. The LBAs are
    // gone afterwards, so whatever needs them must run before this, and a second call would add
    // nothing.
    std::vector<std::int32_t>().swap(read.placement.lba);
  }
}

std::vector<std::string> report(const std::vector<ReadState>& reads, const Totals& totals,
                                std::size_t sectors, std::int64_t lead_in) {
  std::vector<std::string> lines;
  for (const ReadState& read : reads) {
    lines.push_back(read_line(read, sectors, lead_in));
    for (const Stretch& s : read.placement.slips) lines.push_back(slip_line(read.input->name, s));
  }
  // The strings are moved out of the temporary list that vote_lines returns, which lives until the
  // loop ends. The pack lines below are copied, as totals is const.
  for (std::string& line : vote_lines(reads, lead_in)) lines.push_back(std::move(line));
  lines.insert(lines.end(), totals.pack_lines.begin(), totals.pack_lines.end());
  lines.push_back(summary_line(totals));
  return lines;
}

}  // namespace tolvex::merge
