/*
 * Holds a worker's answer against what its run should have made. missing_evidence works on the
 * records alone: for a play it walks the script's steps beside the results, and for a drawn
 * picture it looks for the render record. unsound_output then ties the staged files to those
 * records by path and reads the files themselves. Both give the first mismatch as the end of a
 * sentence about the run, or nothing when all agree.
 */
#include "panel/supervisor/evidence.h"

#include <algorithm>

#include "panel/files/gif.h"
#include "panel/files/png.h"
#include "panel/language/script.h"
#include "panel/simulator/limits.h"

namespace {

std::string step_named(const ScriptStep& step) {
  return "line " + std::to_string(step.line) + " (" + std::string(step.verb->words) + ")";
}

bool has_picture(const protocol::PlayResults& results, int line, protocol::PictureKind kind) {
  return std::any_of(results.pictures.begin(), results.pictures.end(),
                     [&](const protocol::PictureWritten& picture) {
                       return picture.line == line && picture.kind == kind;
                     });
}

bool has_image(const protocol::PlayResults& results, int line) {
  return std::any_of(results.images.begin(), results.images.end(),
                     [&](const protocol::ImageCompared& image) { return image.line == line; });
}

// Whether an expect image step's comparison, as its records give it, meets
// the step: a reference written, or one of the picture's size with no more
// pixels differing than the script's tolerance accepts. Nothing when the
// records disagree with the script.
std::optional<bool> comparison_met(const ScriptStep& step, const protocol::PlayResults& results) {
  const auto image = std::find_if(
      results.images.begin(), results.images.end(),
      [&](const protocol::ImageCompared& compared) { return compared.line == step.line; });
  const auto picture = std::find_if(
      results.pictures.begin(), results.pictures.end(), [&](const protocol::PictureWritten& p) {
        return p.line == step.line && p.kind == protocol::PictureKind::compared;
      });
  if (image == results.images.end() || picture == results.pictures.end() ||
      image->tolerance != static_cast<std::uint64_t>(step.integer(2))) {
    return std::nullopt;
  }
  // A step that wrote its reference counts as met without a look at the differing pixels.
  if (image->written != protocol::ReferenceChange::none) {
    return true;
  }
  return protocol::meets_reference(*image, *picture);
}

std::optional<std::string> missing_in_play(const WorkerRun& run,
                                           const protocol::PlayResults& results, int status) {
  const std::vector<protocol::StepResult>& done = results.steps;
  std::size_t next = 0;
  bool failed = false;
  for (const ScriptStep& step : run.steps) {
    const bool expectation = step.verb->is_expectation;
    // Only the next unclaimed result is compared, by line and by verb, so results out of the
    // script's order are not matched.
    const bool has_result =
        next < done.size() && done[next].line == step.line && done[next].kind == step.verb->words;
    if (expectation && !has_result) {
      return "its worker answered without the result of " + step_named(step);
    }
    if (has_result) {
      failed = !done[next].met;
      if (!expectation && !failed) {
        return "its worker sent a result for " + step_named(step) + ", which makes none";
      }
      ++next;
    }
    if (step.verb->run == &ScriptActions::snap &&
        !has_picture(results, step.line, protocol::PictureKind::snap)) {
      return "its worker answered without the picture of " + step_named(step);
    }
    if (step.verb->run == &ScriptActions::expect_image &&
        (!has_image(results, step.line) ||
         !has_picture(results, step.line, protocol::PictureKind::compared))) {
      return "its worker answered without the comparison of " + step_named(step);
    }
    // An empty optional differs from both true and false, so records that disagree with the script
    // end here as well as a verdict that does not follow from them.
    if (step.verb->run == &ScriptActions::expect_image && has_result &&
        comparison_met(step, results) != !failed) {
      return "its worker's result of " + step_named(step) +
             " does not agree with its comparison (tolerance, sizes, pixels differing)";
    }
    // The play ends at its first failed step: later steps owe no results, and any sent for them
    // are left over for the count below.
    if (failed) {
      break;
    }
  }
  // --strict's last word: an event sent and never expected.
  if (!failed && next < done.size() && done[next].kind == "--strict" && !done[next].met) {
    failed = true;
    ++next;
  }
  if (next != done.size()) {
    return "its worker sent results the script does not make (line " +
           std::to_string(done[next].line) + ")";
  }
  // Status 1 and a failed step must come together: 0 after a failure is refused, and so is 1
  // without one.
  if (failed != (status == 1)) {
    return failed ? "its worker answered " + std::to_string(status) + " after a step failed"
                  : "its worker answered 1 with no step failed";
  }
  if (!results.totals) {
    return std::string("its worker answered without the play's totals");
  }
  return std::nullopt;
}

const protocol::PictureWritten* record_of(const protocol::PlayResults& results,
                                          const std::string& path) {
  // Searched from the end, so that for a path recorded twice the later record counts. The pointer
  // leads into `results` and is good only while that stands unchanged.
  for (auto it = results.pictures.rbegin(); it != results.pictures.rend(); ++it) {
    if (it->path == path) return &*it;
  }
  return nullptr;
}

std::optional<GifScreen> gif_screen(const StagedOutputs::Written& staged) {
  StagedOutputs::Reader reader(staged);
  if (!reader.readable()) {
    return std::nullopt;
  }
  // The GIF is read piece by piece through the reader. The lambda refers to the local reader, so
  // it must not be kept past this call.
  return read_gif_structure(
      [&reader](std::uint8_t* bytes, std::size_t size) { return reader.read(bytes, size); });
}

// Whether a staged PNG is one of the size given: its header, and every
// byte of it decoded.
bool png_of_size(const StagedOutputs::Written& staged, int width, int height) {
  const auto bytes = StagedOutputs::bytes_of(staged, limits::REFERENCE_PICTURE_SIZE_MAX);
  if (!bytes) {
    return false;
  }
  // The header's size is compared first, so a picture of the wrong size is refused before the cost
  // of decoding it.
  const auto size = png_size(*bytes);
  if (!size || size->first != width || size->second != height) {
    return false;
  }
  const auto decoded = decode_png(*bytes);
  return decoded && decoded->width == width && decoded->height == height;
}

}  // namespace

std::optional<std::string> missing_evidence(const WorkerRun& run,
                                            const protocol::PlayResults& results, int status) {
  switch (run.made) {
    case WorkerRun::Made::play:
      return missing_in_play(run, results, status);
    case WorkerRun::Made::picture:
      if (std::none_of(results.pictures.begin(), results.pictures.end(),
                       [](const protocol::PictureWritten& picture) {
                         return picture.kind == protocol::PictureKind::render;
                       })) {
        return std::string("its worker answered without the picture it drew");
      }
      return std::nullopt;
    case WorkerRun::Made::report:
      return std::nullopt;
  }
  // Reached only if `made` holds none of the listed values; the switch has no default.
  return std::nullopt;
}

std::optional<std::string> unsound_output(const WorkerRun& run,
                                          const protocol::PlayResults& results,
                                          const StagedOutputs& outputs) {
  const std::string animation = run.made == WorkerRun::Made::play && run.arguments.has("-o")
                                    ? play_paths::animation(run.arguments.option("-o"))
                                    : std::string();
  for (const StagedOutputs::Written& staged : outputs.written()) {
    const std::string& target = staged.target;
    const std::string refused = "its worker wrote " + target;
    // Frames are taken out before the search for a record, as they need none; any other output
    // without a record is refused.
    if (play_paths::is_frame(run.frames, target)) {
      // A refresh's frame, one of thousands: its header.
      if (!png_size(StagedOutputs::head_of(staged, PNG_HEADER_SIZE))) {
        return refused + ", which is not a PNG picture";
      }
      continue;
    }
    const protocol::PictureWritten* record = record_of(results, target);
    if (record == nullptr) {
      return refused + " but sent no record of it";
    }
    if (target == animation) {
      const auto screen = gif_screen(staged);
      // A GIF with the right screen size but no images in it is refused too.
      if (!screen || screen->width != record->width || screen->height != record->height ||
          screen->images == 0) {
        return refused + ", which is not a whole GIF of " + std::to_string(record->width) + " x " +
               std::to_string(record->height);
      }
      continue;
    }
    // This holds the record to the size asked, and the check after it holds the file to the
    // record, so together they hold the file to the size asked. Asked for 400 x 300, a record of
    // 200 x 150 is refused here without opening the file.
    if (run.asked_size && record->kind == protocol::PictureKind::render &&
        (record->width != run.asked_size->width || record->height != run.asked_size->height)) {
      return refused + " at " + std::to_string(record->width) + " x " +
             std::to_string(record->height) + ", not the size asked";
    }
    if (!png_of_size(staged, record->width, record->height)) {
      return refused + ", which is not a whole PNG picture of " + std::to_string(record->width) +
             " x " + std::to_string(record->height);
    }
  }
  return std::nullopt;
}
