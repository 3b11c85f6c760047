// A run's log as the supervisor makes it: the worker's report text and a
// line for each result the worker sent, in the order they came, each piece
// marked when it names one of the run's outputs. A line naming an output
// is shown only once the outputs are in place; from the first such piece
// on, the log is held until the run's end.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "panel/protocol/results.h"

// A reference --update-references wrote, as the log and a suite's line
// name it: "wrote reference FILE.png (new)", or "(changed: ...)" with how
// the one it replaced differed.
std::string reference_written(const protocol::ImageCompared& image);

class RunLog {
 public:
  // `frames`: the folder that a play's --frames writes, for its closing
  // line; empty without it.
  explicit RunLog(std::string frames) : frames_(std::move(frames)) {}

  void add_text(const std::string& text);
  // The line a result stands for in the log, if any.
  void add(const protocol::EventSent& event);
  void add(const protocol::PictureWritten& picture);
  void add(const protocol::ImageCompared& image);
  void add(const protocol::PlayTotals& totals, bool failed, const std::string& animation);

  // What may be shown now and was not yet: the pieces before the first
  // that names an output.
  std::string take_shown();
  // The rest once the run has ended: with the pieces that name outputs
  // when they were kept, without them when not.
  std::string take_rest(bool outputs_kept);

 private:
  void add_piece(std::string text, bool names_output);
  struct Piece {
    std::string text;
    bool names_output = false;
  };
  std::string frames_;
  // The last picture an expect image took, whose size its comparison's
  // reference must have to be met.
  protocol::PictureWritten compared_;
  std::vector<Piece> pieces_;
  std::size_t shown_ = 0;  // pieces already handed out
};
