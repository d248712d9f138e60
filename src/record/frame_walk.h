#ifndef VESKARON_RECORD_FRAME_WALK_H_
#define VESKARON_RECORD_FRAME_WALK_H_

#include <atomic>
#include <cstdint>

#include "record/shot.h"

namespace veskaron {

class RecordFile;

// Receives each selected shot's values, right after they are computed, so
// the rows of a frame come out in shot order before the next record is read.
struct RowSink {
  void (*write_row)(void* context, const ShotValues& shot, const FrameValues& frame) = nullptr;
  void* context = nullptr;
};

// Receives each frame inside the region box once its FrameValues and the
// CrossoverState update are done, before the next record is read. The
// shot step is one such receiver; a pipeline that formats rows on other
// threads is another.
struct FrameSink {
  void (*kept_frame)(void* context, const std::uint8_t* rec, const FrameValues& frame,
                     const CrossoverState& crossover) = nullptr;
  void* context = nullptr;
  // False when the receiver decodes the members after the region test and
  // the gate (decode_frame_rest) itself, on another thread.
  bool decode_rest = true;
  // When set and no longer 0, the walk ends before the next record: a stop
  // asked for from outside the run comes between two frames.
  const std::atomic<int>* stop = nullptr;
};

inline constexpr std::int64_t kFirstFrameRecord = 11;
inline constexpr std::int32_t kFrameLimit = 99999;

// Decodes the frame-level values that the region test needs: frame_time,
// orbit, pkt, frame_lat and frame_lon.
void decode_frame_position(const std::uint8_t* rec, FrameValues& frame);
// Decodes the rest of FrameValues (time_base to offndr).
void decode_frame_rest(const std::uint8_t* rec, FrameValues& frame);
// All of FrameValues as the walk hands a kept frame on with decode_rest:
// the position, the orbit model and the rest, from the record alone.
void decode_kept_frame(const std::uint8_t* rec, FrameValues& frame);

// True when the frame's reference position lies inside the region box:
// inclusive bounds, a NaN bound rejects, longitudes compared as decoded.
bool in_region(const FrameValues& frame, const WalkSettings& settings);

// The shot step for one kept frame: shots 1 to 20 in order; each selected
// shot is counted in total_shots, computed and handed to rows.
void process_shots(const std::uint8_t* rec, const FrameValues& frame,
                   const CrossoverState& crossover, const WalkSettings& settings,
                   RunCounters& counters, ShotValues& shot, const RowSink& rows);

// The same shot step with a row writer known when the program is built:
// write_row(shot, frame) for each selected shot.
template <typename WriteRow>
inline void process_shots_with(const std::uint8_t* rec, const FrameValues& frame,
                               const CrossoverState& crossover, const WalkSettings& settings,
                               RunCounters& counters, ShotValues& shot, WriteRow&& write_row) {
  if (!(settings.areod_lat_as_text && settings.areodetic_switch &&
        (settings.needs & shot_need::kAreodetic))) {
    for (int i = 1; i <= 20; ++i) {
      if (!shot_selected(rec, i, settings)) continue;
      ++counters.total_shots;
      compute_shot_values(rec, i, frame, crossover, settings, shot);
      write_row(static_cast<const ShotValues&>(shot), frame);
    }
    return;
  }
  // The areodetic latitudes of the frame first, in a loop of their own:
  // each is a long chain of dependent steps, and side by side the chains
  // of several shots overlap.
  double lat_North[20];
  for (int i = 1; i <= 20; ++i) lat_North[i - 1] = shot_lat_North(rec, i, frame, crossover);
  double areod_lat[21];
  areodetic_latitudes_for_text(lat_North, 20, settings.latitude_factor, areod_lat + 1);
  WalkSettings rest = settings;
  rest.needs &= ~shot_need::kAreodetic;
  for (int i = 1; i <= 20; ++i) {
    if (!shot_selected(rec, i, settings)) continue;
    ++counters.total_shots;
    compute_shot_values(rec, i, frame, crossover, rest, shot);
    shot.areod_lat = areod_lat[i];
    write_row(static_cast<const ShotValues&>(shot), frame);
  }
}

// The frame walk of one data file: primes previous_crossover from records
// 11 and 12, then walks records 11 to 100009 until one cannot be read or a
// stop is asked for, handing every kept frame to frames. Always ends
// normally; reports nothing.
void walk_frames(RecordFile& file, const WalkSettings& settings, CrossoverState& crossover,
                 RunCounters& counters, const FrameSink& frames);

// The walk with the shot step on every kept frame.
void walk_frames(RecordFile& file, const WalkSettings& settings, CrossoverState& crossover,
                 RunCounters& counters, ShotValues& shot, const RowSink& rows,
                 const std::atomic<int>* stop = nullptr);

}  // namespace veskaron

#endif  // VESKARON_RECORD_FRAME_WALK_H_
