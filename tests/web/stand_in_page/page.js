"use strict";
// What the check page does with a port; the test calls these through
// execute_async_script and reads what they resolve to.
const page = {
  port: null,
  reader: null,
  received: [],
  events: [],

  describe(error) {
    return { error: error.name, message: error.message };
  },

  async open(options) {
    try {
      await page.port.open(options);
      return { opened: true };
    } catch (error) {
      return page.describe(error);
    }
  },

  // Reads until `count` bytes have come, or the stream ends or fails.
  async read(count) {
    if (!page.reader) page.reader = page.port.readable.getReader();
    try {
      while (page.received.length < count) {
        const { value, done } = await page.reader.read();
        if (done) return { bytes: page.received, done: true };
        page.received.push(...value);
      }
      return { bytes: page.received };
    } catch (error) {
      return { bytes: page.received, ...page.describe(error) };
    }
  },

  async write(bytes) {
    const writer = page.port.writable.getWriter();
    try {
      await writer.write(new Uint8Array(bytes));
      return { written: bytes.length };
    } catch (error) {
      return page.describe(error);
    } finally {
      writer.releaseLock();
    }
  },

  async call(method, ...args) {
    try {
      return { value: (await page.port[method](...args)) ?? null };
    } catch (error) {
      return page.describe(error);
    }
  },

  async close() {
    if (page.reader) {
      await page.reader.cancel();
      page.reader.releaseLock();
      page.reader = null;
    }
    return page.call("close");
  },
};

navigator.serial?.addEventListener("connect", (event) =>
  page.events.push({ type: "connect", atPort: event.target === page.port }));
navigator.serial?.addEventListener("disconnect", (event) =>
  page.events.push({ type: "disconnect", atPort: event.target === page.port }));

document.getElementById("choose").addEventListener("click", async () => {
  const outcome = document.getElementById("outcome");
  try {
    page.port = await navigator.serial.requestPort({ filters: [] });
    outcome.dataset.result = JSON.stringify({ info: page.port.getInfo() });
  } catch (error) {
    outcome.dataset.result = JSON.stringify(page.describe(error));
  }
});
