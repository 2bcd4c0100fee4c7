/*
 * Runs the merge as a fixed chain of stages over one ReadState per read. Records are placed first,
 * then doubts, copies and blanks are marked, because these decide which reads vote when
 * merge_packs chooses. A stage that finds the reads unusable ends the chain with an error in the
 * result.
 */
#include "merge/merge.h"

#include <algorithm>

#include "merge/stages.h"
#include "toc/toc.h"

namespace tolvex::merge {

MergeResult merge_reads(const std::vector<ReadInput>& inputs, std::int64_t max_slip,
                        std::int64_t lead_in, MergePath path) {
  MergeResult result;
  const ReadInput* toc_source = nullptr;
  if (auto problem = common_toc(inputs, toc_source)) {
    result.error = problem;
    return result;
  }
  std::vector<ReadState> reads;
  std::size_t sectors = 0;
  std::vector<std::vector<RecordQ>> gathered;
  const QModel model = model_of_disc(inputs, toc_source, gathered);
  if (auto problem = place_reads(inputs, max_slip, lead_in, model, gathered, reads, sectors)) {
    result.error = problem;
    return result;
  }
  // `sectors` counts from the start of the lead-in: with 150 lead-in records, 150 sectors hold
  // nothing of the program area and 151 hold LBA 0.
  if (sectors <= static_cast<std::size_t>(std::max<std::int64_t>(lead_in, 0))) {
    result.error = "no read holds a sector of the program area";
    return result;
  }
  if (place_by_packs(reads, max_slip, lead_in)) {
    for (ReadState& read : reads) records_by_lba(read.placement, sectors, lead_in, read.record_of);
  }
  doubt_seamed_stretches(reads, max_slip, lead_in);
  doubt_by_q_bits(reads, model, max_slip, lead_in);
  mark_copies(reads, lead_in);
  mark_blank_records(reads, sectors, max_slip);
  Totals totals;
  // The program area as tolvex will scan it: up to the lead-out, or without one to the end.
  const std::size_t program_end =
      toc_source
          ? std::min(sectors, static_cast<std::size_t>(lead_in) +
                                  static_cast<std::size_t>(parse_toc(*toc_source->toc).lead_out))
          : sectors;
  const std::vector<std::uint8_t> doubted = doubted_sectors(reads, sectors, max_slip, lead_in);
  guess_unplaced(reads, sectors, lead_in);
  count_records(reads, lead_in, program_end);
  // Must come before merge_packs, which skips writing a pack that the first voting read already
  // holds as chosen.
  start_from_first_voter(reads, sectors, result.subcode);
  merge_packs(reads, result.subcode, lead_in, program_end, doubted, path, totals);
  // The evidence is counted while packs are merged, so another disc shows only now, and the bytes
  // already written are dropped.
  if (auto problem = other_disc(reads)) {
    result.error = problem;
    result.subcode.clear();
    return result;
  }
  merge_p_and_q(reads, model, lead_in, path, result.subcode);
  if (toc_source) result.toc = *toc_source->toc;
  result.lines = report(reads, totals, sectors, lead_in);
  result.beyond_repair = totals.unrepairable + totals.missing;
  return result;
}

}  // namespace tolvex::merge
