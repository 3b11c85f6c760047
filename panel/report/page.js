// The report page's behaviour: the pictures' zoom, wipe and blink, and the
// levers' curves, drawn when a script's row is first opened. Everything
// taken from the page's data is placed with textContent or as an
// attribute's value, never parsed as markup.
"use strict";
(() => {
  // Pictures.
  const blinking = new Set();
  document.addEventListener("change", (event) => {
    const control = event.target;
    const box = control.closest(".comparison");
    if (!box) return;
    if (control.matches("select.zoom")) {
      box.style.setProperty("--zoom", control.value);
    } else if (control.matches("input.mode")) {
      box.dataset.mode = control.value;
      box.classList.remove("blink-actual");
      showBlinkLabel(box, false);
      if (control.value === "blink") blinking.add(box);
      else blinking.delete(box);
    }
  });
  document.addEventListener("input", (event) => {
    if (event.target.matches("input.wipe")) {
      event.target.closest(".comparison").style.setProperty("--wipe", event.target.value + "%");
    }
  });
  function showBlinkLabel(box, actual) {
    const label = box.querySelector(".blink-label b");
    if (label) label.textContent = actual ? "actual" : "reference";
  }
  setInterval(() => {
    for (const box of blinking) showBlinkLabel(box, box.classList.toggle("blink-actual"));
  }, 500);
  // A picture whose size the records did not give takes its own once loaded.
  document.addEventListener("load", (event) => {
    const picture = event.target;
    if (picture instanceof HTMLImageElement && picture.matches("img.pixels:not([style])")) {
      picture.style.setProperty("--pw", picture.naturalWidth);
      picture.style.setProperty("--ph", picture.naturalHeight);
    }
  }, true);

  // A link to a row, or to a line of a folded row, opens it.
  function openTarget() {
    const id = decodeURIComponent(location.hash.slice(1));
    const target = id && document.getElementById(id);
    const row = target && target.closest("details");
    if (row) row.open = true;
  }
  window.addEventListener("hashchange", openTarget);
  openTarget();

  // The levers' curves.
  const SVG = "http://www.w3.org/2000/svg";
  const WIDTH = 900, LEFT = 64, RIGHT = 16, PLOT = WIDTH - LEFT - RIGHT;
  const THROTTLE_TOP = 18, THROTTLE_HEIGHT = 150;
  const LANE_TOP = THROTTLE_TOP + THROTTLE_HEIGHT, LANE_HEIGHT = 22;
  const LEVER_TOP = LANE_TOP + LANE_HEIGHT + 16, LEVER_HEIGHT = 110;
  const HEIGHT = LEVER_TOP + LEVER_HEIGHT + 24;

  function add(parent, name, attributes, text) {
    const node = document.createElementNS(SVG, name);
    for (const [key, value] of Object.entries(attributes)) node.setAttribute(key, value);
    if (text !== undefined) node.textContent = text;
    parent.appendChild(node);
    return node;
  }

  // A column as the page holds it: values, and runs of one as [value, count].
  function expand(items) {
    const values = [];
    for (const item of items) {
      if (Array.isArray(item)) for (let i = 0; i < item[1]; ++i) values.push(item[0]);
      else values.push(item);
    }
    return values;
  }

  // About `count` round values from low to high.
  function ticks(low, high, count) {
    const raw = (high - low) / count;
    const magnitude = Math.pow(10, Math.floor(Math.log10(raw)));
    const away = (s) => Math.abs(Math.log(s / raw));
    const step = [1, 2, 2.5, 5, 10].map((m) => m * magnitude).reduce((a, b) => (away(b) < away(a) ? b : a));
    const out = [];
    for (let v = Math.ceil(low / step) * step; v <= high + step * 1e-9; v += step) out.push(Number(v.toPrecision(12)));
    return out;
  }

  function span(low, high) {
    if (!(high > low)) return [low - 1, high + 1];
    return [low, high];
  }

  function drawChart(section) {
    section.dataset.drawn = "yes";
    const data = JSON.parse(section.querySelector("script.timeline").textContent);
    let at = 0;
    const refreshes = expand(data.steps).map((step) => (at += step));
    const throttles = data.throttles.map(expand);
    const levers = data.levers.map(expand);
    let last = Math.max(1, data.refreshes, refreshes[refreshes.length - 1] || 0);
    for (const mark of data.events.concat(data.checks)) last = Math.max(last, mark[0]);
    const x = (refresh) => LEFT + (refresh / last) * PLOT;

    // The columns' least and greatest values, and 0.
    const bounds = (columns) => {
      let low = 0, high = 0;
      for (const values of columns) {
        for (const v of values) {
          if (v === null) continue;
          if (v < low) low = v;
          if (v > high) high = v;
        }
      }
      return span(low, high);
    };
    const [throttleLow, throttleHigh] = data.range || bounds(throttles);
    const [leverLow, leverHigh] = bounds(levers);
    const throttleY = (v) => THROTTLE_TOP + ((throttleHigh - v) / (throttleHigh - throttleLow)) * THROTTLE_HEIGHT;
    // Negative is up, as the lever moves on the gauge.
    const leverY = (v) => LEVER_TOP + ((v - leverLow) / (leverHigh - leverLow)) * LEVER_HEIGHT;

    const svg = add(section.querySelector(".chart"), "svg", {
      viewBox: `0 0 ${WIDTH} ${HEIGHT}`, width: WIDTH, height: HEIGHT, role: "img",
      "data-left": LEFT, "data-width": PLOT, "data-last": last,
    });
    add(svg, "title", {}, "throttle lever positions and lever displacements over the refreshes");

    const plot = (top, height, low, high, y, title) => {
      add(svg, "text", { class: "title", x: LEFT, y: top - 5 }, title);
      for (const v of ticks(low, high, 4)) {
        add(svg, "line", { class: "grid", x1: LEFT, x2: LEFT + PLOT, y1: y(v), y2: y(v) });
        add(svg, "text", { class: "tick", x: LEFT - 6, y: y(v) + 4, "text-anchor": "end" }, String(v));
      }
      add(svg, "rect", { class: "axis", x: LEFT, y: top, width: PLOT, height: height, fill: "none" });
    };
    plot(THROTTLE_TOP, THROTTLE_HEIGHT, throttleLow, throttleHigh, throttleY,
      "throttle lever position");
    plot(LEVER_TOP, LEVER_HEIGHT, leverLow, leverHigh, leverY,
      "lever displacement, design pixels (negative is up, as drawn)");
    for (const r of ticks(0, last, 8)) {
      if (r !== Math.round(r)) continue;
      add(svg, "text", { class: "tick", x: x(r), y: LEVER_TOP + LEVER_HEIGHT + 14, "text-anchor": "middle" }, String(r));
    }
    add(svg, "text", { class: "title", x: LEFT + PLOT, y: HEIGHT - 1, "text-anchor": "end" }, "refreshes");

    const series = (columns, kind, y) => columns.forEach((values, engine) => {
      let d = "", pen = "M";
      values.forEach((v, i) => {
        if (v === null) { pen = "M"; return; }
        d += `${pen}${x(refreshes[i]).toFixed(2)} ${y(v).toFixed(2)}`;
        pen = "L";
      });
      if (d) add(svg, "path", { class: `series engine-${engine + 1}`, "data-series": `${kind}-${engine + 1}`, d });
    });
    series(throttles, "throttle", throttleY);
    series(levers, "lever", leverY);

    // Each key event sent and each expectation at the refreshes run before it.
    const marksAt = new Map();
    const note = (refresh, text) => {
      if (!marksAt.has(refresh)) marksAt.set(refresh, []);
      marksAt.get(refresh).push(text);
    };
    for (const [refresh, line, met, text] of data.checks) {
      const state = met ? "met" : "unmet";
      const label = `line ${line}, after refresh ${refresh}: ${text}`;
      const mark = add(svg, "line", {
        class: `check ${state}`, "data-refresh": refresh, "data-line": line,
        x1: x(refresh), x2: x(refresh), y1: THROTTLE_TOP, y2: LEVER_TOP + LEVER_HEIGHT,
      });
      add(mark, "title", {}, label);
      const head = add(svg, "rect", { class: `check-head ${state}`, x: x(refresh) - 3, y: LANE_TOP + LANE_HEIGHT - 6, width: 6, height: 6 });
      add(head, "title", {}, label);
      note(refresh, `line ${line}: ${text}`);
    }
    for (const [refresh, line, id, value] of data.events) {
      const cx = x(refresh), top = LANE_TOP + 3;
      const label = `line ${line}, after refresh ${refresh}: event ${id} ${value}`;
      const mark = add(svg, "polygon", {
        class: "event", "data-refresh": refresh, "data-line": line,
        points: `${cx},${top + 8} ${cx - 4},${top} ${cx + 4},${top}`,
      });
      add(mark, "title", {}, label);
      note(refresh, `line ${line}: event ${id} ${value}`);
    }

    // The readout of the refresh nearest the pointer.
    const cursor = add(svg, "line", { class: "cursor", y1: THROTTLE_TOP, y2: LEVER_TOP + LEVER_HEIGHT, visibility: "hidden" });
    const hover = add(svg, "rect", { class: "hover", x: LEFT, y: THROTTLE_TOP, width: PLOT, height: LEVER_TOP + LEVER_HEIGHT - THROTTLE_TOP });
    const readout = section.querySelector(".readout");
    const shown = (v) => (v === null ? "none" : String(v));
    hover.addEventListener("mousemove", (event) => {
      const point = new DOMPoint(event.clientX, event.clientY).matrixTransform(svg.getScreenCTM().inverse());
      const refresh = ((point.x - LEFT) / PLOT) * last;
      let low = 0, high = refreshes.length - 1;
      while (low < high) {
        const middle = (low + high) >> 1;
        if (refreshes[middle] < refresh) low = middle + 1;
        else high = middle;
      }
      if (low > 0 && refresh - refreshes[low - 1] < refreshes[low] - refresh) low -= 1;
      const at = refreshes[low];
      cursor.setAttribute("x1", x(at));
      cursor.setAttribute("x2", x(at));
      cursor.setAttribute("visibility", "visible");
      readout.replaceChildren();
      const part = (text, engine) => {
        const piece = document.createElement("span");
        if (engine) piece.className = `engine-${engine}`;
        piece.textContent = text;
        readout.appendChild(piece);
      };
      part(`refresh ${at} · throttles`);
      throttles.forEach((values, engine) => part(` ${shown(values[low])}`, engine + 1));
      part(" · displacements");
      levers.forEach((values, engine) => part(` ${shown(values[low])}`, engine + 1));
      part(" px");
      for (const text of marksAt.get(at) || []) part(` · ${text}`);
    });
    hover.addEventListener("mouseleave", () => cursor.setAttribute("visibility", "hidden"));
  }

  function drawChartsIn(root) {
    for (const section of root.querySelectorAll("section.levers")) {
      if (!section.dataset.drawn && section.querySelector("script.timeline")) drawChart(section);
    }
  }
  document.addEventListener("toggle", (event) => {
    if (event.target.open) drawChartsIn(event.target);
  }, true);
  for (const row of document.querySelectorAll("details[open]")) drawChartsIn(row);
})();
