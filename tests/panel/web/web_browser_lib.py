"""Shared by the web view's browser tests and its bench: the made-up gauge's
driver under Wine and the real view through scripts/panel, each with its
output followed, and headless Chromium driven through Selenium (Debian's
chromium, chromium-driver and python3-selenium).
"""
import base64
import json
import os
import queue
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time


class _Followed:
    """A child process whose standard output is read line by line as it
    comes (when each line was read in `read_at`, time.time()) and whose
    standard error is kept; `name` is what its failures call it."""

    name = "process"
    expect_seconds = 20

    def _follow(self):
        self.lines, self.errors, self.read_at = [], [], []
        self._new = queue.Queue()
        threading.Thread(target=self._read, args=(self.process.stdout, True), daemon=True).start()
        threading.Thread(target=self._read, args=(self.process.stderr, False), daemon=True).start()

    def _read(self, stream, out):
        for line in stream:
            line = line.rstrip("\n")
            if out:
                self.read_at.append(time.time())
                self.lines.append(line)
                self._new.put(line)
            else:
                self.errors.append(line)
        if out:
            self._new.put(None)

    def next_line(self, timeout=10):
        try:
            line = self._new.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError(f"the {self.name} said nothing for {timeout} s; it said: "
                                 f"{self.lines[-15:]} and on standard error {self.errors[-5:]}")
        if line is None:
            self._new.put(None)
            raise AssertionError(f"the {self.name} ended; it said: {self.lines[-10:]}; on standard "
                                 f"error {self.errors[-10:]}")
        return line

    def expect(self, pattern, timeout=None):
        """The next line that matches (a regular expression, whole line)."""
        timeout = self.expect_seconds if timeout is None else timeout
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"no line like {pattern!r} within {timeout} s; "
                                     f"the last lines: {self.lines[-15:]}")
            match = re.fullmatch(pattern, self.next_line(left))
            if match:
                return match


class Driver(_Followed):
    """web_driver.exe under cmake/wine-run, its standard output read line by
    line as it comes; `wrap` goes before the command (ip netns exec ...)."""

    name = "driver"
    expect_seconds = 10

    def __init__(self, wine_run, program, *args, wrap=()):
        self.process = subprocess.Popen(
            [*wrap, wine_run, program, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, text=True, bufsize=1)
        self._follow()
        self.urls = []
        while True:
            line = self.next_line(60)
            if line.startswith("url "):
                self.urls.append(line[4:])
            elif line == "ready":
                break
        self.url = self.urls[0]
        self.port = int(re.match(r"http://[^:/]+:(\d+)/", self.url).group(1))

    def drain(self):
        """The lines that came and were not read yet."""
        lines = []
        while True:
            try:
                line = self._new.get_nowait()
            except queue.Empty:
                return lines
            if line is None:
                self._new.put(None)
                return lines
            lines.append(line)

    def send(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()

    def quit(self, timeout=20):
        if self.process.poll() is None:
            try:
                self.send("quit")
            except (BrokenPipeError, OSError):
                pass
            try:
                self.process.wait(timeout)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        return self.process.returncode


class PanelView(_Followed):
    """scripts/panel view in a session of its own (so Ctrl-C reaches it as a
    terminal's does, the whole group), its standard output followed."""

    name = "view"

    def __init__(self, panel, args, prefix=None, display=None, wrap=(), env=None, cwd=None):
        environment = dict(os.environ, **(env or {}))
        if prefix:
            environment["PANEL_WINEPREFIX"] = prefix
        environment.pop("DISPLAY", None)
        if display:
            environment["DISPLAY"] = display
        self.process = subprocess.Popen(
            [*wrap, panel, "view", *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            stdin=subprocess.DEVNULL, text=True, bufsize=1, env=environment, cwd=cwd,
            start_new_session=True)
        self._follow()
        try:
            # Each view here listens on one address: one URL.
            self.expect(r"view: .*", 90)
            self.url = self.expect(r"web (.*)", 10).group(1)
        except AssertionError:
            self.kill()
            raise
        self.port = int(re.match(r"http://[^:/]+:(\d+)/", self.url).group(1))

    def said(self, pattern):
        return any(re.fullmatch(pattern, line) for line in self.lines)

    def interrupt(self):
        """Ctrl-C, as a terminal sends it: to the whole process group."""
        os.killpg(self.process.pid, signal.SIGINT)

    def wait(self, timeout=30):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return "still running"

    def kill(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(20)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()


def listening(port, host="127.0.0.1"):
    try:
        socket.create_connection((host, port), timeout=2).close()
        return True
    except OSError:
        return False


class Browser:
    """Headless Chromium through chromedriver, with a profile of its own."""

    profiles = []  # every browser's this process started

    @staticmethod
    def left_running():
        """The processes still running of the browsers this process started
        (each known by its profile), as pgrep lists them."""
        return "".join(subprocess.run(["pgrep", "-a", "-f", "--", f"--user-data-dir={profile}"],
                                      capture_output=True, text=True).stdout
                       for profile in Browser.profiles)

    def __init__(self, width=1200, height=1000, scale=None):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service

        self.profile = tempfile.mkdtemp(prefix="panel-web-chromium-")
        Browser.profiles.append(self.profile)
        options = webdriver.ChromeOptions()
        options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
        for argument in ("--headless", "--disable-gpu", "--no-first-run",
                         "--disable-background-networking", "--disable-component-update",
                         "--disable-sync", "--disable-quic", f"--user-data-dir={self.profile}",
                         f"--window-size={width},{height}"):
            options.add_argument(argument)
        if scale is not None:
            options.add_argument(f"--force-device-scale-factor={scale}")
        # Chromium refuses to start as root with its sandbox; users are not root.
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        service = Service(executable_path=shutil.which("chromedriver") or "/usr/bin/chromedriver")
        self.web = webdriver.Chrome(service=service, options=options)
        self.web.set_script_timeout(30)

    def open(self, url, timeout=20):
        self.web.get(url)
        self.wait_for("window.panelView && window.panelView.connected && window.panelView.drawn > 0",
                      timeout)

    def run(self, script, *args):
        return self.web.execute_script(script, *args)

    def wait_for(self, expression, timeout=10):
        deadline = time.monotonic() + timeout
        while not self.run(f"return !!({expression});"):
            if time.monotonic() > deadline:
                raise AssertionError(f"the page never had {expression} within {timeout} s")
            time.sleep(0.02)

    def console(self):
        return self.web.get_log("browser")

    def canvas_rgb(self):
        """The gauge canvas's pixels as RGB bytes, with its size."""
        width, height, data = self.run("""
            // Read through a copy made for reading, so the page's own canvas
            // is not read back (Chromium warns of that on the console).
            const c = document.getElementById('gauge');
            const copy = document.createElement('canvas');
            copy.width = c.width;
            copy.height = c.height;
            const x = copy.getContext('2d', { willReadFrequently: true });
            x.imageSmoothingEnabled = false;
            x.drawImage(c, 0, 0);
            const d = x.getImageData(0, 0, c.width, c.height).data;
            let s = '';
            for (let i = 0; i < d.length; i += 4) s += String.fromCharCode(d[i], d[i + 1], d[i + 2]);
            return [c.width, c.height, btoa(s)];""")
        return width, height, base64.b64decode(data)

    def quit(self):
        try:
            self.web.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)


# WebSockets spoken by hand: what a browser would not send, and a page that
# reads nothing.

def upgrade_headers(host, origin):
    headers = {"Host": host, "Upgrade": "websocket", "Connection": "Upgrade",
               "Sec-WebSocket-Key": base64.b64encode(os.urandom(16)).decode(),
               "Sec-WebSocket-Version": "13"}
    if origin is not None:
        headers["Origin"] = origin
    return headers


class _WebSocket:
    """A socket whose first reads give what came after the upgrade's
    headers: a server may send its first messages in the same packet."""

    def __init__(self, sock, early):
        self._sock, self._early = sock, early

    def recv(self, size):
        if self._early:
            data, self._early = self._early[:size], self._early[size:]
            return data
        return self._sock.recv(size)

    def __getattr__(self, name):
        return getattr(self._sock, name)


def open_websocket(port, host, origin, path="/ws", address="127.0.0.1"):
    """A raw WebSocket: the socket and the status of its upgrade."""
    sock = socket.create_connection((address, port), timeout=10)
    lines = [f"GET {path} HTTP/1.1"] + [f"{k}: {v}" for k, v in upgrade_headers(host, origin).items()]
    sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
    answer = b""
    while b"\r\n\r\n" not in answer:
        chunk = sock.recv(4096)
        if not chunk:
            break
        answer += chunk
    status = int(answer.split(b" ", 2)[1]) if answer else 0
    early = answer.split(b"\r\n\r\n", 1)[1] if b"\r\n\r\n" in answer else b""
    return _WebSocket(sock, early), status


def send_message(sock, opcode, payload):
    mask = os.urandom(4)
    header = bytes([0x80 | opcode])
    if len(payload) < 126:
        header += bytes([0x80 | len(payload)])
    else:
        header += bytes([0x80 | 126]) + struct.pack(">H", len(payload))
    sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))


def _whole_messages(data):
    """The server's whole messages (opcode, payload) at the start of
    `data`, and the bytes that follow them."""
    messages = []
    while len(data) >= 2:
        length, at = data[1] & 0x7F, 2
        if length == 126:
            length, at = struct.unpack(">H", data[2:4])[0], 4
        elif length == 127:
            length, at = struct.unpack(">Q", data[2:10])[0], 10
        if len(data) < at + length:
            break
        messages.append((data[0] & 0x0F, data[at:at + length]))
        data = data[at + length:]
    return messages, data


def read_messages(sock, seconds):
    """The server's messages (opcode, payload) that came within `seconds`."""
    sock.settimeout(0.2)
    data = b""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            chunk = sock.recv(1 << 20)
        except socket.timeout:
            continue
        if not chunk:
            break
        data += chunk
    return _whole_messages(data)[0]


def close_code(sock, timeout=10):
    """The close code the server sends, reading past its other messages."""
    sock.settimeout(timeout)
    data = b""
    while True:
        messages, data = _whole_messages(data)
        for opcode, payload in messages:
            if opcode == 8:
                return struct.unpack(">H", payload[:2])[0] if len(payload) >= 2 else None
        chunk = sock.recv(65536)
        if not chunk:
            return None
        data += chunk


class NetworkNamespace:
    """A network namespace of its own, with loopback and one address on a
    veth pair inside it, so a server listening on that address is reached
    by no other host and no traffic leaves this machine. `inside` goes
    before a command to run it there. Needs root and ip: `skipped` says why
    there is none."""

    ADDRESS = "10.231.0.1"

    def __init__(self, name):
        self.name = name
        self.made = False
        self.skipped = None
        self.inside = ["ip", "netns", "exec", name]
        if os.geteuid() != 0 or shutil.which("ip") is None:
            self.skipped = "a network namespace of its own needs root and ip"
            return
        made = subprocess.run(["ip", "netns", "add", name], capture_output=True, text=True)
        if made.returncode != 0:
            self.skipped = f"no network namespace can be made here ({made.stderr.strip()})"
            return
        self.made = True
        for command in (["ip", "link", "set", "lo", "up"],
                        ["ip", "link", "add", "web0", "type", "veth", "peer", "name", "web1"],
                        ["ip", "addr", "add", f"{self.ADDRESS}/24", "dev", "web0"],
                        ["ip", "link", "set", "web0", "up"], ["ip", "link", "set", "web1", "up"]):
            subprocess.run(self.inside + command, check=True, capture_output=True)

    def delete(self):
        if self.made:
            subprocess.run(["ip", "netns", "delete", self.name], capture_output=True)
            self.made = False


# Requests a browser would make, and would not, to a server on an address
# that asks a token: run inside the namespace, it prints each one's answer.
TOKEN_CLIENT = r"""
import http.client, json, socket, sys
address, port, token = sys.argv[1], int(sys.argv[2]), sys.argv[3]
own = f"{address}:{port}"
def get(path, host=own):
    c = http.client.HTTPConnection(address, port, timeout=10)
    c.putrequest("GET", path, skip_host=True, skip_accept_encoding=True)
    c.putheader("Host", host)
    c.endheaders()
    return c.getresponse().status
def upgrade(path):
    s = socket.create_connection((address, port), timeout=10)
    s.sendall((f"GET {path} HTTP/1.1\r\nHost: {own}\r\nOrigin: http://{own}\r\nUpgrade: websocket\r\n"
               "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
               "Sec-WebSocket-Version: 13\r\n\r\n").encode())
    status = int(s.recv(4096).split(b" ", 2)[1])
    s.close()
    return status
def loopback_listens():
    try:
        socket.create_connection(("127.0.0.1", port), timeout=2).close()
        return True
    except OSError:
        return False
print(json.dumps({
    "page without token": get("/"),
    "page with a wrong token": get("/?token=" + "0" * len(token)),
    "page with a token one digit short": get("/?token=" + token[:-1]),
    "another path without token": get("/x"),
    "page with the token": get("/?token=" + token),
    "page with the token by a foreign Host": get("/?token=" + token, f"evil.example:{port}"),
    "WebSocket without token": upgrade("/ws"),
    "WebSocket with the token": upgrade("/ws?token=" + token),
    "loopback listens": loopback_listens(),
}))
"""

# What each of TOKEN_CLIENT's requests must be answered.
TOKEN_ANSWERS = (("page without token", 403), ("page with a wrong token", 403),
                 ("page with a token one digit short", 403), ("another path without token", 403),
                 ("page with the token", 200), ("page with the token by a foreign Host", 403),
                 ("WebSocket without token", 403), ("WebSocket with the token", 101),
                 ("loopback listens", False))


def token_answers(namespace, port, token):
    """TOKEN_CLIENT's answers from inside the namespace, and its standard error."""
    answers = subprocess.run(namespace.inside + [sys.executable, "-c", TOKEN_CLIENT,
                                                 namespace.ADDRESS, str(port), token],
                             capture_output=True, text=True, timeout=60)
    return (json.loads(answers.stdout) if answers.returncode == 0 else {}), answers.stderr
