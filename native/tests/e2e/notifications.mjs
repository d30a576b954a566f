// The recording notification service (build/velmora-notification-recorder) on a desktop's private session bus:
// it owns org.freedesktop.Notifications and writes every notification it is asked to show to a file.

import { spawn } from "node:child_process";
import { readFile } from "node:fs/promises";
import path from "node:path";

import { BUILD_DIR } from "./program.mjs";

export const RECORDER = process.env.VELMORA_NOTIFICATION_RECORDER ?? path.join(BUILD_DIR, "velmora-notification-recorder");

export class NotificationRecorder {
  /// Starts the service on `desktop`'s session bus, recording into `file`, and waits until it owns its name.
  static async start(desktop, file) {
    const recorder = new NotificationRecorder();
    recorder.file = file;
    recorder.child = spawn(RECORDER, [file], { env: desktop.env(), stdio: ["ignore", "pipe", "inherit"] });
    await new Promise((resolve, reject) => {
      let text = "";
      recorder.child.stdout.on("data", (chunk) => {
        text += chunk;
        if (text.includes("\n")) resolve();
      });
      recorder.child.on("exit", (code) => reject(new Error(`the notification recorder ended with ${code}`)));
    });
    return recorder;
  }

  /// Every notification shown so far: { app_name, summary, body, hints, expire_timeout, ... }.
  async records() {
    const text = await readFile(this.file, "utf8").catch(() => "");
    return text
      .split("\n")
      .filter((line) => line.length > 0)
      .map((line) => JSON.parse(line));
  }

  stop() {
    if (this.child.exitCode === null) this.child.kill("SIGTERM");
  }
}
