#include "phase/placement.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "lib/checked.hpp"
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
    states_.reserve(transfers.size() + 1);
    for (TransferIndex t = 0; t < transfers.size(); ++t) {
      const PreparedTransfer& transfer = transfers[t];
      const auto reserved = static_cast<std::uint32_t>(transfer.reserved_tiles().size());
      states_.push_back({tiles_.size(), reserved});
      append_transfer_tiles(transfer, tiles_);
    }
    states_.push_back({tiles_.size(), 0});
    for (TransferIndex t = 0; t < transfers.size(); ++t) add_load(t, transfers[t].words(), true);
    for (TransferIndex t = 0; t < transfers.size(); ++t) queue_.push(candidate(0, t));
  }

  Placements run(std::vector<std::size_t>* append_order) {
    std::vector<std::pair<std::size_t, Placement>> appended;
    appended.reserve(transfers_.size());
    while (!queue_.empty()) {
      const Candidate front = queue_.pop();
      TransferState& state = states_[front.transfer];
      if (changed_since(front.transfer, state)) {
        const std::uint32_t bound = refreshed_bound(front, state);
        state.evaluated_at = placed_count_;
        state.exact = false;
        queue_.push(candidate(bound, front.transfer));
        continue;
      }
      const PreparedTransfer& transfer = transfers_[front.transfer];
      if (!state.exact) {
        const auto offset = builder_.earliest_transfer_offset(transfer, front.offset);
        if (!offset) return failed(front.transfer, offset.error());
        state.exact = true;
        queue_.push(candidate(*offset, front.transfer));
        continue;
      }
      auto timing = builder_.append_transfer_at(transfer, front.offset);
      if (!timing) return failed(front.transfer, timing.error());
      appended.push_back({front.transfer, {front.offset, std::move(*timing)}});
      mark_placed(front.transfer, front.offset);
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
  /// A queue entry: the transfer's key (see `candidate`), the offset it was
  /// made from, and the transfer - smallest key first, ties in request order.
  struct Candidate {
    std::uint64_t key = 0;
    std::uint32_t offset = 0;
    TransferIndex transfer = 0;

    friend bool operator<(const Candidate& a, const Candidate& b) {
      return a.key != b.key ? a.key < b.key : a.transfer < b.transfer;
    }
  };

  /// What the queue reads of a transfer when it reaches the front: where
  /// its tiles are and how its key was found, in one record.
  struct TransferState {
    /// Where the transfer's run in `tiles_` starts; it ends where the next
    /// transfer's starts.
    std::size_t tiles_first = 0;
    /// How many of its tiles, after the source, are reserved.
    std::uint32_t reserved = 0;
    /// Placements made when the key was computed.
    TransferIndex evaluated_at = 0;
    /// Whether the key is the transfer's rank, not just a bound of it.
    bool exact = false;
  };

  /// The key of `transfer` at `offset`: its offset, less its remaining load
  /// by the weight, kept non-negative by counting the load down from the
  /// ceiling. Both parts only grow as the phase fills.
  [[nodiscard]] Candidate candidate(std::uint32_t offset, TransferIndex transfer) const {
    std::uint64_t key = std::uint64_t{offset} * START_SCALE;
    if (load_weight_ != 0) {
      key += (LOAD_CEILING - std::min(remaining_load(transfer), LOAD_CEILING)) * load_weight_;
    }
    return {key, offset, transfer};
  }

  /// The largest load left on the transfer's tiles, each with its share of
  /// the transfer's tail there (see TAIL_SHARE).
  [[nodiscard]] std::uint64_t remaining_load(TransferIndex transfer) const {
    const auto with_tail = [](std::uint64_t load, const TransferTile& entry) {
      return load + entry.tail / TAIL_SHARE;
    };
    const auto tiles = tiles_of(transfer);
    const std::size_t reserved = states_[transfer].reserved;
    std::uint64_t load = with_tail(sending_[tiles[0].tile], tiles[0]);
    for (const TransferTile& entry : tiles.subspan(1, reserved)) {
      load = std::max(load, with_tail(std::max(sending_[entry.tile], receiving_[entry.tile]), entry));
    }
    for (const TransferTile& entry : tiles.subspan(1 + reserved)) {
      load = std::max(load, with_tail(receiving_[entry.tile], entry));
    }
    return load;
  }

  /// Adds (or takes away) the transfer's words on each of its tiles.
  void add_load(TransferIndex transfer, std::uint32_t words, bool adding) {
    const auto change = [&](std::uint64_t& load) {
      load = adding ? checked::add(load, std::uint64_t{words}).value_or(LOAD_CEILING)
                    : load - std::min<std::uint64_t>(load, words);
    };
    const auto tiles = tiles_of(transfer);
    const std::size_t reserved = states_[transfer].reserved;
    change(sending_[tiles[0].tile]);
    for (const TransferTile& entry : tiles.subspan(1, reserved)) {
      change(sending_[entry.tile]);
      change(receiving_[entry.tile]);
    }
    for (const TransferTile& entry : tiles.subspan(1 + reserved)) change(receiving_[entry.tile]);
  }

  [[nodiscard]] bool changed(std::uint16_t tile, const TransferState& state) const {
    return tile_changed_at_[tile] > state.evaluated_at;
  }

  [[nodiscard]] std::span<const TransferTile> tiles_of(std::size_t transfer) const {
    const std::size_t first = states_[transfer].tiles_first;
    return std::span<const TransferTile>(tiles_).subspan(
        first, states_[transfer + 1].tiles_first - first);
  }

  [[nodiscard]] bool changed_since(std::size_t transfer, const TransferState& state) const {
    const auto tiles = tiles_of(transfer);
    return std::any_of(tiles.begin(), tiles.end(),
                       [&](const TransferTile& entry) { return changed(entry.tile, state); });
  }

  /// The offset moved past what the tiles changed since it was computed now
  /// hold: a reserved tile's horizon, then the queue's own record of the
  /// receivers' selections and of the source's messages. Each is one of the
  /// rules the builder's search keeps, so the result never passes the
  /// transfer's earliest offset; that search, made once the transfer is at
  /// the front, keeps the rest.
  [[nodiscard]] std::uint32_t refreshed_bound(const Candidate& candidate,
                                              const TransferState& state) const {
    const std::vector<TileProgramSchedule>& schedules = builder_.tile_states();
    const auto tiles = tiles_of(candidate.transfer);
    std::uint32_t bound = candidate.offset;
    for (const TransferTile& entry : tiles.subspan(1, state.reserved)) {
      if (changed(entry.tile, state)) bound = std::max(bound, schedules[entry.tile].event_cycles());
    }
    for (const TransferTile& receiver : tiles.subspan(1 + state.reserved)) {
      if (changed(receiver.tile, state)) bound = record_.receiver_bound(receiver, bound);
    }
    if (changed(tiles[0].tile, state)) bound = record_.sender_bound(tiles[0], bound);
    return bound;
  }

  void mark_placed(TransferIndex transfer, std::uint32_t offset) {
    record_.record(tiles_of(transfer), states_[transfer].reserved, offset);
    ++placed_count_;
    for (const TransferTile& entry : tiles_of(transfer)) {
      tile_changed_at_[entry.tile] = placed_count_;
    }
    add_load(transfer, transfers_[transfer].words(), false);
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
  /// Each transfer's state, by transfer, and one more that ends the last run.
  std::vector<TransferState> states_;
  TransferIndex placed_count_ = 0;
};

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
  if (transfers.size() > std::numeric_limits<TransferIndex>::max()) {
    return std::unexpected(
        PhasePlanError{std::nullopt, ExchangeError::schedule("transfer count")});
  }
  return ListScheduler(builder, transfers, priority).run(append_order);
}

}  // namespace calden::phase
