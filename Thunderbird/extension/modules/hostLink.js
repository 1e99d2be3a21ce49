// The link to the native host tavrin-mailhost: one message out, one answer
// back, failures as HostError with the host's error code ("notRunning",
// "notDelivered", "tooLarge", ...) or "noHost" when the host cannot be
// reached at all.

export const HOST_NAME = "tavrin_mailhost";

export class HostError extends Error {
  constructor(code, message, answer = {}) {
    super(message || code);
    this.code = code;
    this.answer = answer;
  }
}

// `runtime`: messenger.runtime (or a fake of its sendNativeMessage).
export function makeHostLink(runtime) {
  return {
    async ask(request) {
      let answer;
      try {
        answer = await runtime.sendNativeMessage(HOST_NAME, request);
      } catch (e) {
        throw new HostError("noHost", String((e && e.message) || e));
      }
      if (!answer || typeof answer !== "object") throw new HostError("noHost", "no answer from " + HOST_NAME);
      if (answer.ok !== true) throw new HostError(String(answer.error || "failed"), String(answer.message || ""), answer);
      return answer;
    },
  };
}
