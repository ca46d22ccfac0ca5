// The tests' reader of result files: a node process that answers, one line
// for each request line, whether a file parses as JavaScript and the values of
// expressions evaluated after running it.
//   node js_reader.js              one client on standard input and output
//   node js_reader.js serve SOCK   clients on the Unix socket SOCK (the test
//                                  run's shared reader); it ends on a stop
//                                  request or after half an hour without clients
//   node js_reader.js start SOCK   starts `serve SOCK` on its own and waits
//                                  until it answers (exit 1 when it does not)
//   node js_reader.js stop SOCK    asks the reader on SOCK to end
// Starting node costs far more than reading a result file, so one reader
// serves every file of a test program, or of a whole test run.
//
// A request is a JSON array on one line:
//   ["check", file]         the file parses (it is not run)
//   ["load", file]          the file runs in a fresh context
//   ["value", file, expr]   the value of expr in the file's context
//   ["ping"]                whether the reader answers
//   ["stop"]                (serve) the reader ends
// The answer is "O" (with the value's JSON text for "value"), or "E" and the
// error's JSON string. A file runs once for as long as its text stays the
// same; a client's contexts are its own. A file is named by its whole path:
// the shared reader works in its socket's folder.
"use strict";
const fs = require("fs");
const net = require("net");
const path = require("path");
const readline = require("readline");
const vm = require("vm");

// Contexts a client keeps at once; the oldest is dropped beyond that.
const kept_contexts = 8;
// A shared reader without clients for this long ends (when the test run that
// started it ended before it could stop it); long enough for any one test.
const idle_ms = 1800000;
// How long `start` waits for the reader to answer.
const start_wait_ms = 10000;

const first_lines = (e) => String((e && e.stack) || e).split("\n").slice(0, 5).join("\n");

// One client's reader: its contexts by file name.
function reader() {
  const contexts = new Map();
  function load(file) {
    let text;
    try {
      text = fs.readFileSync(file, "utf8");
    } catch (e) {
      return { error: String(e) };
    }
    const known = contexts.get(file);
    if (known && known.text === text) return known;
    const entry = { text, context: null, error: null };
    try {
      entry.context = vm.createContext({});
      new vm.Script(text, { filename: file }).runInContext(entry.context);
    } catch (e) {
      entry.error = first_lines(e);
    }
    contexts.delete(file);
    contexts.set(file, entry);
    if (contexts.size > kept_contexts) contexts.delete(contexts.keys().next().value);
    return entry;
  }
  const error = (message) => "E" + JSON.stringify(message);
  return function answer(line) {
    let request;
    try {
      request = JSON.parse(line);
    } catch (e) {
      return error("not a request: " + String(e));
    }
    const [kind, file, expression] = Array.isArray(request) ? request : [];
    if (kind === "ping") return "O";
    if (kind === "check") {
      try {
        new vm.Script(fs.readFileSync(file, "utf8"), { filename: file });
        return "O";
      } catch (e) {
        return error(first_lines(e));
      }
    }
    if (kind === "load" || kind === "value") {
      const entry = load(file);
      if (entry.error !== null) return error(entry.error);
      if (kind === "load") return "O";
      try {
        const v = new vm.Script("(" + expression + ")").runInContext(entry.context);
        return "O" + JSON.stringify(v === undefined ? null : v);
      } catch (e) {
        return error(String(e));
      }
    }
    return error("unknown request: " + line);
  };
}

// Answers the lines of input on output until input ends.
function serve_stream(input, output, on_stop) {
  const answer = reader();
  const lines = readline.createInterface({ input, crlfDelay: Infinity });
  lines.on("line", (line) => {
    if (on_stop && line === '["stop"]') {
      on_stop();
      return;
    }
    output.write(answer(line) + "\n");
  });
  return lines;
}

function serve(sock) {
  const open = new Set();
  let idle = null;
  const end = () => process.exit(0);
  const wait = () => {
    idle = setTimeout(end, idle_ms);
  };
  const server = net.createServer((socket) => {
    open.add(socket);
    clearTimeout(idle);
    socket.on("error", () => socket.destroy());
    socket.on("close", () => {
      open.delete(socket);
      if (open.size === 0) wait();
    });
    serve_stream(socket, socket, end);
  });
  server.on("error", (e) => {
    console.error("js_reader: " + String(e));
    process.exit(1);
  });
  server.listen(sock, wait);
}

// Whether a reader answers on sock; calls back with true or false.
function answers(sock, callback) {
  let called = false;
  const done = (up) => {
    if (!called) callback(up);
    called = true;
  };
  const socket = net.createConnection(sock);
  let reply = "";
  socket.setTimeout(1000, () => socket.destroy());
  socket.on("connect", () => socket.write('["ping"]\n'));
  socket.on("data", (d) => {
    reply += d;
    if (reply.includes("\n")) {
      socket.destroy();
      done(true);
    }
  });
  socket.on("error", () => done(false));
  socket.on("close", () => {
    if (!reply.includes("\n")) done(false);
  });
}

// Exits 0 once a reader answers on sock, else 1 with the reason on standard
// error (the tests then start their own readers).
function start(sock) {
  let settled = false;
  const finish = (ok) => {
    if (settled) return;
    settled = true;
    if (!ok) console.error("js_reader: no reader answers on " + path.resolve(sock));
    process.exit(ok ? 0 : 1);
  };
  answers(sock, (ok) => {
    if (ok) return finish(true);
    try {
      fs.unlinkSync(sock);
    } catch (e) {
      // no stale socket
    }
    const { spawn } = require("child_process");
    // Detached and without the caller's streams, so that whoever runs this
    // command does not wait for the reader.
    const server = spawn(process.execPath, [__filename, "serve", path.resolve(sock)], {
      detached: true,
      stdio: "ignore",
    });
    server.unref();
    server.on("exit", () => finish(false));
    const deadline = Date.now() + start_wait_ms;
    const poll = () =>
      answers(sock, (up) => {
        if (up) finish(true);
        else if (Date.now() > deadline) finish(false);
        else setTimeout(poll, 20);
      });
    poll();
  });
}

function stop(sock) {
  const socket = net.createConnection(sock);
  socket.on("connect", () => socket.end('["stop"]\n'));
  socket.on("error", () => process.exit(0));
  socket.on("close", () => process.exit(0));
}

// The socket's name in its folder, which becomes the process's working
// folder: the socket is bound and reached by that short name, since an
// address holds only a short path and the system would cut a longer one
// short and bind elsewhere.
function in_folder(sock) {
  const full = path.resolve(sock);
  process.chdir(path.dirname(full));
  return path.basename(full);
}

const [mode, sock] = process.argv.slice(2);
if (mode === undefined) serve_stream(process.stdin, process.stdout, null);
else if (mode === "serve" && sock) serve(in_folder(sock));
else if (mode === "start" && sock) start(in_folder(sock));
else if (mode === "stop" && sock) stop(in_folder(sock));
else {
  console.error("usage: node js_reader.js [serve|start|stop SOCKET]");
  process.exit(2);
}
