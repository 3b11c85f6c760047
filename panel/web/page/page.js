"use strict";
// The view's page: the gauge in a canvas at its exact pixels, the pointer
// and keys sent to the view's server, and what the server shows. The
// messages are laid out in panel/web/web_messages.h; the kinds' and keys'
// numbers come from the server's first section, "hello".
(() => {
  const $ = (id) => document.getElementById(id);
  const canvas = $("gauge");
  const overlay = $("overlay");
  const context = canvas.getContext("2d", { alpha: false });
  const overlayContext = overlay.getContext("2d");
  const colour = (name) => getComputedStyle(document.documentElement).getPropertyValue(name).trim();
  // Only what changed is put in: a section that changed in one place comes
  // whole, and each text or value set again, even to the same, is work for
  // the page's next layout, which at 60 frames a second it has no time for.
  const setText = (element, text) => {
    if (element.textContent !== text) element.textContent = text;
  };
  const setValue = (element, value) => {
    if (element.value !== value) element.value = value;
  };

  let hello = null;
  let socket = null;
  let design = [170, 286];
  let pressed = false;
  let areas = [];
  let retry = 1000;
  const keyCodes = new Map();   // KeyboardEvent.key -> the server's key number
  const controls = new Map();   // token -> its row's elements
  const LOG_SHOWN = 500;

  // For the tests and the bench: what was drawn, and when presses went out.
  const view = { drawn: 0, frame: 0, connected: false, presses: [], drawnAt: [] };
  window.panelView = view;

  // Messages to the server, each its fixed layout.
  function send(kind, size, fill) {
    if (!hello || !socket || socket.readyState !== WebSocket.OPEN) return;
    const buffer = new ArrayBuffer(size);
    const data = new DataView(buffer);
    data.setUint8(0, kind);
    if (fill) fill(data);
    socket.send(buffer);
  }
  const sendPoint = (kind, x, y) => send(kind, 12, (d) => { d.setInt32(4, x, true); d.setInt32(8, y, true); });
  const sendBare = (kind) => send(kind, 4);
  const sendWord = (kind, word) => send(kind, 8, (d) => d.setUint32(4, word, true));
  const sendSet = (token, value) =>
    send(hello.kinds.set, 16, (d) => { d.setUint32(4, token, true); d.setFloat64(8, value, true); });
  function sendText(token, text) {
    const bytes = new TextEncoder().encode(text).slice(0, hello.text_max);
    if (bytes.length === 0) return;
    send(hello.kinds.set_text, 8 + bytes.length, (d) => {
      d.setUint32(4, token, true);
      new Uint8Array(d.buffer, 8).set(bytes);
    });
  }

  function connect() {
    setConnection("connecting…", false);
    socket = new WebSocket(`ws://${location.host}/ws${location.search}`);
    socket.binaryType = "arraybuffer";
    socket.onopen = () => { retry = 1000; };
    socket.onmessage = (event) => {
      if (typeof event.data === "string") {
        for (const section of JSON.parse(event.data)) show(section);
      } else {
        frame(event.data);
      }
    };
    socket.onclose = () => {
      hello = null;
      view.connected = false;
      if (pressed) pressed = false;
      setConnection("lost the gauge: the view's server has stopped or is out of reach; trying again", true);
      setTimeout(connect, retry);
      retry = Math.min(retry * 2, 10000);
    };
  }

  function setConnection(text, lost) {
    const element = $("connection");
    element.textContent = text;
    element.classList.toggle("lost", lost);
  }

  // Frames are drawn in the order they came, each answered once drawn.
  let drawing = Promise.resolve();
  function frame(buffer) {
    if (!hello) return;
    const arrived = performance.now();
    const data = new DataView(buffer);
    if (data.getUint8(0) !== 1) return;
    const number = data.getUint32(4, true);
    const width = data.getUint32(8, true), height = data.getUint32(12, true);
    const x = data.getUint32(16, true), y = data.getUint32(20, true);
    const png = new Blob([new Uint8Array(buffer, hello.frame_header)], { type: "image/png" });
    const drawn = hello.kinds.drawn;
    drawing = drawing
      .then(() => createImageBitmap(png, { colorSpaceConversion: "none", premultiplyAlpha: "none" }))
      .then((bitmap) => {
        if (canvas.width !== width || canvas.height !== height) sizeCanvas(width, height);
        context.drawImage(bitmap, x, y);
        bitmap.close();
        view.drawn += 1;
        view.frame = number;
        if (view.drawnAt.length < 10000) view.drawnAt.push([arrived, performance.now()]);
        sendWord(drawn, number);
      })
      .catch((error) => console.warn("a frame could not be drawn:", error));
  }

  // The canvas holds the frame's pixels; its CSS size puts one of them on
  // one device pixel, so nothing blurs them.
  function sizeCanvas(width, height) {
    for (const c of [canvas, overlay]) {
      c.width = width;
      c.height = height;
      c.style.width = `${width / devicePixelRatio}px`;
      c.style.height = `${height / devicePixelRatio}px`;
    }
    $("size").textContent = `${width} × ${height}`;
    drawOverlay();
  }
  matchMedia(`(resolution: ${devicePixelRatio}dppx)`).addEventListener("change", () =>
    sizeCanvas(canvas.width, canvas.height));

  function drawOverlay() {
    overlayContext.clearRect(0, 0, overlay.width, overlay.height);
    overlayContext.strokeStyle = colour("--overlay");
    overlayContext.fillStyle = colour("--overlay-text");
    overlayContext.lineWidth = 1;
    overlayContext.font = "11px sans-serif";
    for (const area of areas) {
      overlayContext.strokeRect(area.x + 0.5, area.y + 0.5, area.w - 1, area.h - 1);
      overlayContext.fillText(String(area.number), area.x + 3, area.y + 13);
    }
  }

  function show(section) {
    switch (section.t) {
      case "hello": return showHello(section);
      case "gauge":
        design = section.design;
        $("title").textContent = section.name;
        document.title = `${section.name} - panel view`;
        return;
      case "controls": return showControls(section.rows);
      case "reads": return showTable("reads", section.rows);
      case "sends": return showTable("sends", section.rows);
      case "status": return showStatus(section.lines);
      case "pointer":
        setText($("pointer"), section.place);
        setText($("rectangle"), section.rectangle);
        return;
      case "cursor":
        canvas.style.cursor = section.text === "hand" ? "pointer" : "default";
        return;
      case "message": return showMessage(section.text, false);
      case "refused": return showMessage(section.text, true);
      case "legend":
        $("legend").textContent = section.text;
        $("legend").hidden = section.text === "";
        return;
      case "overlay":
        areas = section.areas;
        return drawOverlay();
      case "crash": return showCrash(section);
      case "log": return showLog(section);
      default:
        console.warn("a section this page does not know:", section.t);
    }
  }

  function showHello(section) {
    hello = section;
    view.connected = true;
    setConnection("connected", false);
    keyCodes.clear();
    const keys = $("keys");
    keys.replaceChildren();
    for (const key of section.keys) {
      for (const name of key.browser.split(" ")) keyCodes.set(name === "Space" ? " " : name, key.key);
      const button = document.createElement("button");
      button.type = "button";
      const kbd = document.createElement("kbd");
      kbd.textContent = key.name;
      button.append(kbd, ` ${key.does}`);
      button.addEventListener("click", () => sendWord(hello.kinds.key, key.key));
      keys.append(button);
    }
  }

  function showControls(rows) {
    const box = $("controls");
    const tokens = rows.map((row) => row.token);
    if (tokens.join() !== [...controls.keys()].join()) {
      box.replaceChildren();
      controls.clear();
      for (const row of rows) box.append(makeControl(row));
    }
    for (const row of rows) {
      const control = controls.get(row.token);
      control.element.classList.toggle("selected", row.selected);
      setText(control.name, row.label);
      if (control.slider.min !== String(row.low)) control.slider.min = row.low;
      if (control.slider.max !== String(row.high)) control.slider.max = row.high;
      if (!control.sliding) setValue(control.slider, String(row.value));
      if (document.activeElement !== control.field) setValue(control.field, String(row.value));
    }
  }

  function makeControl(row) {
    const element = document.createElement("div");
    element.className = "control";
    const label = document.createElement("label");
    label.className = "label";
    const name = document.createElement("span");
    name.className = "name";
    const field = document.createElement("input");
    field.type = "text";
    field.inputMode = "decimal";
    field.spellcheck = false;
    field.setAttribute("aria-label", `exact value of ${row.label}`);
    label.append(name, field);
    const slider = document.createElement("input");
    slider.type = "range";
    slider.step = 1;
    slider.setAttribute("aria-label", row.label);
    element.append(label, slider);
    const control = { element, name, field, slider, sliding: false, waiting: false, queued: null };
    controls.set(row.token, control);

    field.addEventListener("focus", () => field.select());
    field.addEventListener("keydown", (event) => {
      if (event.key === "Enter") {
        event.preventDefault();
        sendText(row.token, field.value.trim());
        field.select();
      } else if (event.key === "Escape") {
        event.preventDefault();
        field.blur();
      }
    });
    // A slider's move goes out at once; those that follow within a displayed
    // frame go out at its end, the latest of them.
    slider.addEventListener("pointerdown", () => { control.sliding = true; });
    slider.addEventListener("pointerup", () => { control.sliding = false; });
    const frameEnds = () => {
      if (control.queued === null) {
        control.waiting = false;
        return;
      }
      sendSet(row.token, control.queued);
      control.queued = null;
      requestAnimationFrame(frameEnds);
    };
    slider.addEventListener("input", () => {
      if (control.waiting) {
        control.queued = Number(slider.value);
        return;
      }
      sendSet(row.token, Number(slider.value));
      control.waiting = true;
      requestAnimationFrame(frameEnds);
    });
    slider.addEventListener("keydown", (event) => {
      if (event.key === "Escape") slider.blur();
    });
    return element;
  }

  function showTable(id, rows) {
    const body = $(id).tBodies[0];
    body.replaceChildren(...rows.map((cells) => {
      const tr = document.createElement("tr");
      for (const cell of cells) {
        const td = document.createElement("td");
        td.textContent = cell;
        tr.append(td);
      }
      return tr;
    }));
  }

  function showStatus(lines) {
    const box = $("status");
    while (box.children.length < lines.length) box.append(document.createElement("div"));
    while (box.children.length > lines.length) box.lastChild.remove();
    lines.forEach((line, i) => setText(box.children[i], line));
  }

  function showMessage(text, refused) {
    const element = $("message");
    element.textContent = text;
    element.classList.toggle("refused", refused);
  }

  function showCrash(section) {
    $("crash").hidden = section.problem === undefined;
    if (section.problem === undefined) return;
    $("crash-problem").textContent = section.problem;
    $("crash-script").textContent = section.script;
    $("crash-replay").textContent = section.replay;
    $("crash-text").value = section.text;
  }
  $("crash-copy").addEventListener("click", () => {
    const text = $("crash-text");
    text.focus();
    text.select();
  });

  // The log's new lines go into the list once a display frame, however many
  // messages brought them, and the list's layout is read only then: a line
  // at a time, each asking for a layout, cost the page its frames while the
  // view logged a hundred lines a second.
  let logShown = 0;       // the number the next line shown would have
  let logPending = [];    // the items not in the list yet
  let logAtEnd = true;    // the list stands at its end: new lines keep it there
  $("log").addEventListener("scroll", () => {
    const list = $("log");
    logAtEnd = list.scrollTop + list.clientHeight >= list.scrollHeight - 4;
  });
  function showLog(section) {
    if (section.first + section.lines.length <= logShown) return;  // a reconnect's repeat
    const from = Math.max(0, logShown - section.first);
    if (section.first > logShown && logShown > 0) {
      const gap = document.createElement("li");
      gap.className = "quiet";
      gap.textContent = `(${section.first - logShown} lines not shown)`;
      logPending.push(gap);
    }
    let number = section.first + from;
    for (const line of section.lines.slice(from)) {
      const item = document.createElement("li");
      item.value = ++number;  // its own number: the list's are not counted again
      item.textContent = line;
      logPending.push(item);
    }
    logShown = section.first + section.lines.length;
    if (logPending.length > LOG_SHOWN) logPending = logPending.slice(-LOG_SHOWN);
    if (logPending.length > 0 && !showLog.asked) {
      showLog.asked = true;
      requestAnimationFrame(putLogLines);
    }
  }
  function putLogLines() {
    showLog.asked = false;
    const list = $("log");
    list.append(...logPending);
    logPending = [];
    while (list.children.length > LOG_SHOWN) list.firstChild.remove();
    if (logAtEnd) list.scrollTop = list.scrollHeight;
  }

  // The pointer, at the displayed pixel under it; one press at a time.
  function pointAt(event) {
    const box = canvas.getBoundingClientRect();
    return [Math.floor((event.clientX - box.left) * canvas.width / box.width),
            Math.floor((event.clientY - box.top) * canvas.height / box.height)];
  }
  let hover = null;
  canvas.addEventListener("pointerdown", (event) => {
    if (!hello || !event.isPrimary || pressed || (event.pointerType === "mouse" && event.button !== 0)) return;
    event.preventDefault();
    canvas.setPointerCapture(event.pointerId);
    pressed = true;
    const [x, y] = pointAt(event);
    if (view.presses.length < 10000) view.presses.push({ x, y, at: performance.timeOrigin + performance.now() });
    sendPoint(hello.kinds.press, x, y);
  });
  canvas.addEventListener("pointermove", (event) => {
    if (!hello || !event.isPrimary) return;
    const [x, y] = pointAt(event);
    if (pressed) {
      sendPoint(hello.kinds.drag, x, y);
      return;
    }
    if (hover === null) {
      requestAnimationFrame(() => {
        if (hover && hello) sendPoint(hello.kinds.pointer, hover[0], hover[1]);
        hover = null;
      });
    }
    hover = [x, y];
  });
  const release = (event) => {
    if (!event.isPrimary || !pressed) return;
    pressed = false;
    if (hello) sendBare(hello.kinds.release);
  };
  canvas.addEventListener("pointerup", release);
  canvas.addEventListener("pointercancel", release);
  canvas.addEventListener("lostpointercapture", release);
  canvas.addEventListener("pointerleave", (event) => {
    if (!pressed && event.isPrimary && hello) {
      hover = null;
      sendBare(hello.kinds.leave);
    }
  });
  canvas.addEventListener("contextmenu", (event) => event.preventDefault());

  // The view's keys, while no field has the focus.
  document.addEventListener("keydown", (event) => {
    const target = event.target;
    if (!hello || target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement) return;
    if (event.ctrlKey || event.altKey || event.metaKey) return;
    const key = keyCodes.get(event.key);
    if (key === undefined) return;
    event.preventDefault();
    sendWord(hello.kinds.key, key);
  });

  // Sizes are asked in displayed pixels, the design's proportions kept.
  $("fit").addEventListener("click", () => {
    if (!hello) return;
    const pane = $("gauge-frame").parentElement.getBoundingClientRect();
    const top = $("gauge-frame").getBoundingClientRect().top;
    const room = [pane.width, window.innerHeight - top - 60].map((v) => Math.max(1, v) * devicePixelRatio);
    const scale = Math.min(room[0] / design[0], room[1] / design[1]);
    sendPoint(hello.kinds.fit, Math.max(1, Math.floor(design[0] * scale)), Math.max(1, Math.floor(design[1] * scale)));
  });
  $("design-size").addEventListener("click", () => {
    if (hello) sendPoint(hello.kinds.fit, design[0], design[1]);
  });

  sizeCanvas(canvas.width, canvas.height);
  connect();
})();
