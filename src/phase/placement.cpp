#include "phase/placement.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "lib/checked.hpp"
#include "lib/prefetch.hpp"
#include "phase/monotone_queue.hpp"
#include "phase/placement_record.hpp"

namespace calden::phase {
namespace {

std::unexpected<PhasePlanError> failed(std::size_t transfer, ExchangeError error) {
  return std::unexpected(PhasePlanError{transfer, error});
}

/// A transfer's position in the queue's phase, which also counts its
/// placements. No phase held in memory comes near 2^32 transfers.
using TransferIndex = std::uint32_t;

/// The scale of `ListPriority::load_weight`: a weight of 16 trades one cycle
/// of start for one word of remaining load.
constexpr std::uint64_t START_SCALE = 16;
/// Loads are counted up to here; a key then fits 64 bits for any weight.
constexpr std::uint64_t LOAD_CEILING = std::numeric_limits<std::uint32_t>::max();
/// Each cycle of a transfer's tail on a tile - how long it lasts after its
/// payload there ends - counts as 1 / TAIL_SHARE of a word of the tile's
/// remaining load. Of a busy tile's transfers, those that last long after
/// their part there go first, so that the tile's last transfer ends soon
/// after it (the rule for one machine whose jobs have delivery times: the
/// longest tail first). Measured over 16 seeds of each class, half a word
/// per cycle does best: the worst uniform phase ends at 1.032 of the bound
/// instead of 1.054, halo at 1.038 instead of 1.082; a whole word favours
/// long tails over load on phases of small transfers.
constexpr std::uint64_t TAIL_SHARE = 2;

/// Time-driven list scheduling with lazily refreshed keys. A transfer's key
/// ranks it by its earliest offset and its remaining load, and is a lower
/// bound of its rank: offsets only grow and loads only shrink as the phase
/// fills, so a key stays a bound until one of the transfer's tiles changes.
/// The transfer at the front is placed once its key is exact; otherwise it
/// goes back in the queue with its key improved. A stale key is
/// first refreshed from the changed tiles alone, which is cheap, and only a
/// transfer that stays at the front pays for the whole-transfer search.
class ListScheduler {
 public:
  ListScheduler(PhaseProgramBuilder& builder, std::span<const PreparedTransfer> transfers,
                ListPriority priority)
      : builder_(builder),
        transfers_(transfers),
        load_weight_(priority.load_weight),
        tile_changed_at_(builder.tile_states().size(), 0),
        record_(builder.tile_states().size()),
        sending_(builder.tile_states().size(), 0),
        receiving_(builder.tile_states().size(), 0) {
    // Every load is counted before the first key is made from them.
    std::vector<TileRun> runs;
    runs.reserve(transfers.size());
    for (const PreparedTransfer& transfer : transfers) {
      const std::size_t first = tiles_.size();
      append_transfer_tiles(transfer, tiles_);
      runs.push_back({static_cast<std::uint32_t>(first),
                      static_cast<std::uint16_t>(tiles_.size() - first),
                      static_cast<std::uint16_t>(transfer.reserved_tiles().size())});
      add_load(runs.back(), transfer.words(), true);
    }
    for (TransferIndex t = 0; t < transfers.size(); ++t) {
      queue_.push(candidate(0, {t, runs[t], 0, false}));
    }
  }

  Placements run(std::vector<std::size_t>* append_order) {
    std::vector<std::pair<std::size_t, Placement>> appended;
    appended.reserve(transfers_.size());
    while (!queue_.empty()) {
      const Candidate front = queue_.pop();
      // What the next few entries read loads while this one is handled.
      prefetch_soon();
      TransferState state = front.state;
      if (changed_since(state)) {
        const std::uint32_t bound = refreshed_bound(front.offset, state);
        state.evaluated_at = placed_count_;
        state.exact = false;
        queue_.push(candidate(bound, state));
        continue;
      }
      const PreparedTransfer& transfer = transfers_[state.transfer];
      if (!state.exact) {
        const auto offset = builder_.earliest_transfer_offset(transfer, front.offset);
        if (!offset) return failed(state.transfer, offset.error());
        state.exact = true;
        queue_.push(candidate(*offset, state));
        continue;
      }
      auto timing = builder_.append_transfer_at(transfer, front.offset);
      if (!timing) return failed(state.transfer, timing.error());
      appended.push_back({state.transfer, {front.offset, std::move(*timing)}});
      mark_placed(state, front.offset);
    }
    std::vector<Placement> placements(transfers_.size());
    for (auto& [transfer, placement] : appended) placements[transfer] = std::move(placement);
    if (append_order != nullptr) {
      append_order->clear();
      for (const auto& entry : appended) append_order->push_back(entry.first);
    }
    return placements;
  }

 private:
  /// How many entries ahead of the one taken the pass starts loading what
  /// an entry reads: first its tiles, then, once they are in, its source's
  /// recorded messages.
  static constexpr std::size_t TILES_AHEAD = 8;
  static constexpr std::size_t MESSAGES_AHEAD = 4;

  /// Starts loading what the entries the queue gives soon will read, so
  /// that their cache misses overlap the work on this one.
  void prefetch_soon() const {
    if (const Candidate* later = queue_.soon(TILES_AHEAD)) {
      prefetch(&tiles_[later->state.run.first]);
    }
    if (const Candidate* next = queue_.soon(MESSAGES_AHEAD)) {
      record_.prefetch_messages(tiles_[next->state.run.first].tile);
    }
  }

  /// Where a transfer's tiles lie in `tiles_`: its source, then `reserved`
  /// reserved tiles, then its receivers.
  struct TileRun {
    std::uint32_t first = 0;
    std::uint16_t count = 0;
    std::uint16_t reserved = 0;
  };

  /// A transfer as the queue holds it: which it is, where its tiles are
  /// and how its key was found, so that taking it from the queue reads
  /// nothing else but its tiles.
  struct TransferState {
    TransferIndex transfer = 0;
    TileRun run;
    /// Placements made when the key was computed.
    TransferIndex evaluated_at = 0;
    /// Whether the key is the transfer's rank, not just a bound of it.
    bool exact = false;
  };

  /// A queue entry: the transfer's key (see `candidate`), the offset it was
  /// made from, and the transfer - smallest key first, ties in request order.
  struct Candidate {
    std::uint64_t key = 0;
    std::uint32_t offset = 0;
    TransferState state;

    [[nodiscard]] std::uint32_t tie() const { return state.transfer; }

    friend bool operator<(const Candidate& a, const Candidate& b) {
      return a.key != b.key ? a.key < b.key : a.tie() < b.tie();
    }
  };

  /// The key of the transfer at `offset`: its offset, less its remaining
  /// load by the weight, kept non-negative by counting the load down from
  /// the ceiling. Both parts only grow as the phase fills.
  [[nodiscard]] Candidate candidate(std::uint32_t offset, const TransferState& state) const {
    std::uint64_t key = std::uint64_t{offset} * START_SCALE;
    if (load_weight_ != 0) {
      key += (LOAD_CEILING - std::min(remaining_load(state.run), LOAD_CEILING)) * load_weight_;
    }
    return {key, offset, state};
  }

  /// The largest load left on the transfer's tiles, each with its share of
  /// the transfer's tail there (see TAIL_SHARE).
  [[nodiscard]] std::uint64_t remaining_load(const TileRun& run) const {
    const auto with_tail = [](std::uint64_t load, const TransferTile& entry) {
      return load + entry.tail / TAIL_SHARE;
    };
    const auto tiles = tiles_of(run);
    std::uint64_t load = with_tail(sending_[tiles[0].tile], tiles[0]);
    for (const TransferTile& entry : tiles.subspan(1, run.reserved)) {
      load = std::max(load, with_tail(std::max(sending_[entry.tile], receiving_[entry.tile]), entry));
    }
    for (const TransferTile& entry : tiles.subspan(1 + run.reserved)) {
      load = std::max(load, with_tail(receiving_[entry.tile], entry));
    }
    return load;
  }

  /// Adds (or takes away) the transfer's words on each of its tiles.
  void add_load(const TileRun& run, std::uint32_t words, bool adding) {
    const auto change = [&](std::uint64_t& load) {
      load = adding ? checked::add(load, std::uint64_t{words}).value_or(LOAD_CEILING)
                    : load - std::min<std::uint64_t>(load, words);
    };
    const auto tiles = tiles_of(run);
    change(sending_[tiles[0].tile]);
    for (const TransferTile& entry : tiles.subspan(1, run.reserved)) {
      change(sending_[entry.tile]);
      change(receiving_[entry.tile]);
    }
    for (const TransferTile& entry : tiles.subspan(1 + run.reserved)) {
      change(receiving_[entry.tile]);
    }
  }

  [[nodiscard]] bool changed(std::uint16_t tile, const TransferState& state) const {
    return tile_changed_at_[tile] > state.evaluated_at;
  }

  [[nodiscard]] std::span<const TransferTile> tiles_of(const TileRun& run) const {
    return std::span<const TransferTile>(tiles_).subspan(run.first, run.count);
  }

  [[nodiscard]] bool changed_since(const TransferState& state) const {
    const auto tiles = tiles_of(state.run);
    return std::any_of(tiles.begin(), tiles.end(),
                       [&](const TransferTile& entry) { return changed(entry.tile, state); });
  }

  /// `offset` moved past what the tiles changed since it was computed now
  /// hold: a reserved tile's horizon, then the queue's own record of the
  /// receivers' selections and of the source's messages. Each is one of the
  /// rules the builder's search keeps, so the result never passes the
  /// transfer's earliest offset; that search, made once the transfer is at
  /// the front, keeps the rest.
  [[nodiscard]] std::uint32_t refreshed_bound(std::uint32_t offset,
                                              const TransferState& state) const {
    const std::vector<TileProgramSchedule>& schedules = builder_.tile_states();
    const auto tiles = tiles_of(state.run);
    std::uint32_t bound = offset;
    for (const TransferTile& entry : tiles.subspan(1, state.run.reserved)) {
      if (changed(entry.tile, state)) bound = std::max(bound, schedules[entry.tile].event_cycles());
    }
    for (const TransferTile& receiver : tiles.subspan(1 + state.run.reserved)) {
      if (changed(receiver.tile, state)) bound = record_.receiver_bound(receiver, bound);
    }
    if (changed(tiles[0].tile, state)) bound = record_.sender_bound(tiles[0], bound);
    return bound;
  }

  void mark_placed(const TransferState& state, std::uint32_t offset) {
    record_.record(tiles_of(state.run), state.run.reserved, offset);
    ++placed_count_;
    for (const TransferTile& entry : tiles_of(state.run)) {
      tile_changed_at_[entry.tile] = placed_count_;
    }
    add_load(state.run, transfers_[state.transfer].words(), false);
  }

  PhaseProgramBuilder& builder_;
  std::span<const PreparedTransfer> transfers_;
  std::uint64_t load_weight_;
  /// The candidates: the first goes next.
  MonotoneQueue<Candidate> queue_;
  /// Every transfer's tiles, one run each: its source, then its reserved
  /// tiles, then its receivers.
  std::vector<TransferTile> tiles_;
  /// Placements made when each tile last changed.
  std::vector<TransferIndex> tile_changed_at_;
  PlacementRecord record_;
  /// Words each tile has still to send and to receive.
  std::vector<std::uint64_t> sending_;
  std::vector<std::uint64_t> receiving_;
  TransferIndex placed_count_ = 0;
};

/// Whether every transfer's tiles can be counted as a list scheduler's runs
/// count them: the transfers and all their tiles below 2^32, each
/// transfer's tiles below 2^16.
bool fits_runs(std::span<const PreparedTransfer> transfers) {
  if (transfers.size() > std::numeric_limits<TransferIndex>::max()) return false;
  std::uint64_t total = 0;
  for (const PreparedTransfer& transfer : transfers) {
    const std::uint64_t tiles =
        1 + transfer.reserved_tiles().size() + transfer.receivers().size();
    if (tiles > std::numeric_limits<std::uint16_t>::max()) return false;
    total += tiles;
  }
  return total <= std::numeric_limits<std::uint32_t>::max();
}

}  // namespace

Placements place_as_given(PhaseProgramBuilder& builder,
                          std::span<const PreparedTransfer> transfers) {
  std::vector<Placement> placements;
  placements.reserve(transfers.size());
  for (std::size_t t = 0; t < transfers.size(); ++t) {
    const auto offset = builder.earliest_transfer_offset(transfers[t], 0);
    if (!offset) return failed(t, offset.error());
    auto timing = builder.append_transfer_at(transfers[t], *offset);
    if (!timing) return failed(t, timing.error());
    placements.push_back({*offset, std::move(*timing)});
  }
  return placements;
}

Placements place_list_scheduled(PhaseProgramBuilder& builder,
                                std::span<const PreparedTransfer> transfers,
                                ListPriority priority, std::vector<std::size_t>* append_order) {
  if (!fits_runs(transfers)) {
    return std::unexpected(
        PhasePlanError{std::nullopt, ExchangeError::schedule("transfer count")});
  }
  return ListScheduler(builder, transfers, priority).run(append_order);
}

}  // namespace calden::phase
