/*
 * Turns the worker's texts and results into a list of pieces and hands each out at most once. The
 * add functions word a line and pass it to add_piece(), which escapes it and joins plain text
 * where it can. take_shown() and take_rest() both move shown_ forward through the same list, the
 * first stopping at a piece that names an output, the second running to the end.
 */
#include "panel/supervisor/run_log.h"

#include "panel/files/text.h"
#include "panel/simulator/simulator_names.h"

// Everything the log holds came from the worker, in words or in records:
// escaped for the terminal as it comes.
void RunLog::add_piece(std::string text, bool names_output) {
  text = terminal_text(text);
  // Plain text joins the last piece only if that one is plain and not yet handed out. With three
  // pieces and shown_ at 3 a new piece is needed, since text added to the third would never be
  // shown.
  if (!names_output && !pieces_.empty() && !pieces_.back().names_output &&
      pieces_.size() > shown_) {
    pieces_.back().text += text;
    return;
  }
  pieces_.push_back({std::move(text), names_output});
}

void RunLog::add_text(const std::string& text) { add_piece(text, false); }

void RunLog::add(const protocol::EventSent& event) {
  std::string text = "    " + simulator::sent_event(event.event_id, event.value);
  if (const auto engine = simulator::throttle_event_engine(event.event_id)) {
    text += " (" + std::string(name_of(simulator::event_names, event.event_id)) + ") -> " +
            std::string(name_of(simulator::variable_names, simulator::throttle_lever(*engine)));
  } else {
    text += " (not a throttle event; logged only)";
  }
  add_piece(text + "\n", false);
}

void RunLog::add(const protocol::PictureWritten& picture) {
  switch (picture.kind) {
    case protocol::PictureKind::snap:
      add_piece("    wrote " + picture.path + "\n", true);
      break;
    case protocol::PictureKind::reference:
      break;  // the comparison's line names it, new or changed
    case protocol::PictureKind::animation:
      add_piece("wrote " + picture.path + "\n", true);
      break;
    case protocol::PictureKind::render:
      add_piece(picture.path + ": " + std::to_string(picture.width) + " x " +
                    std::to_string(picture.height) + " after " + std::to_string(picture.refresh) +
                    " refreshes\n",
                true);
      break;
    case protocol::PictureKind::compared:
      // Kept for the comparison that follows, so the picture has to be added before its
      // ImageCompared.
      compared_ = picture;
      break;  // the comparison's line, or the failure's, names it
    case protocol::PictureKind::difference:
      break;
  }
}

std::string reference_written(const protocol::ImageCompared& image) {
  std::string how = "new";
  if (image.written == protocol::ReferenceChange::replaced) {
    how = "changed: ";
    // The reasons are tried in order: no readable picture, then differing pixels, then size. A
    // count of zero on a replaced reference leaves the size to tell, as in "changed: it was 320 x
    // 200".
    if (!image.reference_found) {
      how += "the one there was no PNG picture";
    } else if (image.differing > 0) {
      how += std::to_string(image.differing) + " pixel(s) differed";
    } else {
      how += "it was " + std::to_string(image.reference_width) + " x " +
             std::to_string(image.reference_height);
    }
  }
  return "wrote reference " + image.reference + " (" + how + ")";
}

void RunLog::add(const protocol::ImageCompared& image) {
  if (image.written != protocol::ReferenceChange::none) {
    add_piece("    " + reference_written(image) + "\n", true);
  }
  if (image.written != protocol::ReferenceChange::none || compared_.line != image.line ||
      !protocol::meets_reference(image, compared_)) {
    return;  // a failure's line names it
  }
  if (image.differing == 0) {
    add_piece("    " + image.snap + " equals " + image.reference + "\n", true);
  } else {
    // With 3 differing pixels and a tolerance of 5 this reads "3 pixel(s) differ, within the 5
    // accepted".
    add_piece("    " + image.snap + " matches " + image.reference + ": " +
                  std::to_string(image.differing) + " pixel(s) differ, within the " +
                  std::to_string(image.tolerance) + " accepted" +
                  (image.difference.empty() ? "" : "; the difference is in " + image.difference) +
                  "\n",
              true);
  }
}

void RunLog::add(const protocol::PlayTotals& totals, bool failed, const std::string& animation) {
  std::string where;
  // Without frames no place is named, and the line then counts as plain text that can be shown
  // even if the outputs are not kept.
  if (totals.frames > 0) {
    where = frames_.empty() ? animation : frames_ + " and " + animation;
  }
  add_piece(std::to_string(totals.frames) + " frames" + (where.empty() ? "" : " in " + where) +
                ", " + std::to_string(totals.expectations_met) + " expectation(s) met" +
                (failed ? " before the failure" : "") + "\n",
            !where.empty());
}

std::string RunLog::take_shown() {
  std::string text;
  // The piece that stops the loop is not passed, so later calls stop there too and plain text
  // behind it waits for take_rest().
  while (shown_ < pieces_.size() && !pieces_[shown_].names_output) {
    text += pieces_[shown_].text;
    ++shown_;
  }
  return text;
}

std::string RunLog::take_rest(bool outputs_kept) {
  std::string text;
  // Pieces left out are passed over as well. For plain A, output B and plain C, take_shown() gives
  // A; the rest is then B and C when outputs were kept, C alone when not.
  for (; shown_ < pieces_.size(); ++shown_) {
    if (outputs_kept || !pieces_[shown_].names_output) {
      text += pieces_[shown_].text;
    }
  }
  return text;
}
