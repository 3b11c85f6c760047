// A rebuilt module brought up beside the running one and put in its place,
// and what the session writes: F2's pictures, a crash's script.
#include "panel/files/panel_error.h"
#include "panel/files/paths.h"
#include "panel/files/pe_file.h"
#include "panel/files/png.h"
#include "panel/simulator/simulator_names.h"
#include "panel/supervisor/check_report.h"
#include "panel/view/session.h"

void ViewSession::report_problem(const std::string& problem) {
  std::fprintf(stderr, "%s\n", panel_line(problem).c_str());
  std::fflush(stderr);
  show_message(problem);
}

void ViewSession::keep_running_gauge(const std::string& problem) {
  log("reload: kept the running gauge: " + problem);
  report_problem(problem);
}

// A new worker on a fresh copy, checked first; it replaces the running
// gauge only once it has installed and drawn a frame.
void ViewSession::reload_now() {
  std::string copy;
  try {
    copy = watch_.copy();
    // What check reads from the file itself it reads here, before a worker
    // loads the copy; the rest of its life the new worker runs.
    const pe::File file = [&] {
      try {
        return pe::inspect_module_file(copy);
      } catch (const PanelError& error) {
        throw PanelError(settings_.path, error.what());  // the file the user watches
      }
    }();
    if (const CheckReport report(settings_.path, file); !report.file_problems().empty()) {
      watch_.discard(copy);
      keep_running_gauge(settings_.path + ": " + report.file_problems().front());
      return;
    }
    candidate_ = start(copy, true, ended_ ? settings_.size : std::optional(state_.size));
    show_message("checking " + settings_.path + " ...");
  } catch (const PanelError& error) {
    if (!copy.empty() && !candidate_.worker) {
      watch_.discard(copy);
    }
    keep_running_gauge(error.where.empty() ? error.what() : error.where + ": " + error.what());
  }
}

void ViewSession::follow_reload() {
  GaugeWorker& worker = *candidate_.worker;
  const auto refuse = [&](std::string problem) {  // a copy: the worker holding it goes
    const std::string copy = candidate_.copy;
    candidate_.worker.reset();  // ended before its copy goes
    watch_.discard(copy);
    candidate_ = Served{};
    if (ended_) {
      log("reload: refused: " + problem);
      report_problem(problem);
    } else {
      keep_running_gauge(problem);
    }
  };
  if (const auto loaded = worker.take_loaded()) {
    if (!loaded->problems.empty()) {
      refuse(settings_.path + ": " + loaded->problems.front());
      return;
    }
    name_ = loaded->name;
    // The variables are the simulator's and outlive the module.
    for (unsigned engine = 1; engine <= simulator::ENGINE_COUNT; ++engine) {
      protocol::RequestRecord set{protocol::Request::set};
      set.token = simulator::throttle_lever(engine);
      set.value = state_.throttles[engine - 1];
      worker.send(set);
    }
    protocol::RequestRecord icon{protocol::Request::set};
    icon.token = simulator::ICON_STATE;
    icon.value = state_.icon_state;
    worker.send(icon);
    worker.send({protocol::Request::install});
    worker.send({protocol::Request::tick});
  }
  std::optional<protocol::GaugeState> drawn;
  for (protocol::GaugeState& state : worker.take_states()) {
    if (state.answered == protocol::Request::tick && state.has_frame) {
      drawn = std::move(state);
    }
  }
  if (drawn) {
    auto frame = worker.frame_of(*drawn);
    if (!frame) {
      refuse(settings_.path + ": the new module drew no picture");
      return;
    }
    // The new gauge has drawn: the old one goes.
    if (gauge_.worker && !ended_) {
      gauge_.worker->quit(QUIT_SECONDS);
    }
    const std::string old_copy = gauge_.copy;
    gauge_.worker.reset();
    if (!old_copy.empty()) {
      watch_.discard(old_copy);
    }
    gauge_ = std::move(candidate_);
    candidate_ = Served{};
    gauge_.shown = true;
    ended_.reset();
    state_ = *drawn;
    frame_ = std::move(*frame);
    show_notice("");  // the new gauge is installed
    present();
    show_values();
    if (web_) {
      web_->show_gauge(name_, state_.design.x, state_.design.y);
      web_->show_crash(std::nullopt);
    }
    ++reloads_;
    recorder_->note("reloaded " + settings_.path);
    recorder_->refreshed();
    const std::string line = "reload " + std::to_string(reloads_) + ": loaded " + settings_.path;
    log(line);
    show_message(line);
    return;
  }
  if (const auto& problem = worker.poll()) {
    refuse(*problem);
  }
}

void ViewSession::write_picture() {
  if (frame_.width <= 0 || ended_) {
    return;
  }
  try {
    const std::string path = new_output("panel-view-", ".png", pictures_);
    write_png(frame_, path);
    show_message("wrote " + path);
    log("wrote " + path);
    recorder_->snap("panel-view-" + std::to_string(pictures_));
  } catch (const PanelError& error) {
    report_problem(error.where + ": " + error.what());
  }
}

std::string ViewSession::new_output(const std::string& stem, const std::string& extension,
                                    int& counter) {
  const std::string& folder = settings_.pictures;
  std::string made;
  for (std::size_t at = 0; at != std::string::npos;) {
    at = folder.find_first_of("/\\", at + 1);
    made = folder.substr(0, at);
    if (!made.empty() && made.back() != ':') {
      CreateDirectoryW(wide_path(made).c_str(), nullptr);
    }
  }
  std::string path;
  do {
    path = folder + "/" + stem + std::to_string(++counter) + extension;
  } while (file_exists(path));
  return path;
}

// The session so far, as a script whose replay meets the same end.
void ViewSession::write_crash_script() {
  try {
    const std::string path = new_output("crash-", ".panel", crashes_);
    const std::string text = recorder_->text_so_far(path);
    write_file_atomically(path, std::vector<unsigned char>(text.begin(), text.end()));
    const std::string replay =
        "panel play " + settings_.path + " " + path + " -o " + path.substr(0, path.size() - 6);
    log("crash script: " + path + "; replay it with: " + replay);
    if (web_) {
      web_->show_crash(web::Crash{ended_.value_or(""), path, replay, text});
    }
    show_message("the session so far is in " + path);
  } catch (const PanelError& error) {
    report_problem(error.where + ": " + error.what());
  }
}
