// The page side of the program's bridge, run before the page's own scripts. The web channel's client library is
// inserted at the marker below, so that its names stay inside this function and the page sees only
// window.__VELMORA_IPC__. The native side fills in the page's origin.
(function () {
  "use strict";
  const PAGE_ORIGIN = "%VELMORA_PAGE_ORIGIN%";
  if (window.location.origin !== PAGE_ORIGIN || window.top !== window || window.__VELMORA_IPC__ !== undefined) {
    return;
  }

  /* %VELMORA_WEBCHANNEL% */

  let nextCall = 1;
  const pending = new Map(); // call id -> { resolve, reject }
  const handlers = new Map(); // listener id -> { event, handler }

  const bridge = new Promise((resolve) => {
    new QWebChannel(qt.webChannelTransport, (channel) => {
      const native = channel.objects.velmora;
      // Sent before any call of this document, so that the listeners of the one before are dropped first.
      native.documentStarted();
      native.answered.connect((id, ok, text) => {
        const call = pending.get(id);
        if (call === undefined) return;
        pending.delete(id);
        if (!ok) {
          call.reject(text);
          return;
        }
        let value;
        try {
          value = JSON.parse(text);
        } catch (error) {
          call.reject(String(error));
          return;
        }
        call.resolve(value);
      });
      native.eventEmitted.connect((event, payload, listener) => {
        const entry = handlers.get(listener);
        if (entry === undefined || entry.event !== event) return;
        let value = null;
        try {
          value = JSON.parse(payload);
        } catch (error) {
          value = payload;
        }
        try {
          entry.handler({ event, id: listener, payload: value });
        } catch (error) {
          console.error(error);
        }
      });
      resolve(native);
    });
  });

  function invoke(command, args) {
    let text;
    try {
      text = JSON.stringify(args === undefined ? {} : args);
    } catch (error) {
      return Promise.reject(String(error));
    }
    return bridge.then(
      (native) =>
        new Promise((resolve, reject) => {
          const id = nextCall++;
          pending.set(id, { resolve, reject });
          native.invoke(id, String(command), text);
        }),
    );
  }

  function listen(event, handler) {
    if (typeof handler !== "function") {
      return Promise.reject("listen needs a handler function");
    }
    return invoke("plugin:event|listen", { event: String(event), target: "main" }).then((id) => {
      handlers.set(id, { event: String(event), handler });
      return () => {
        handlers.delete(id);
        return invoke("plugin:event|unlisten", { event: String(event), id }).then(() => undefined);
      };
    });
  }

  Object.defineProperty(window, "__VELMORA_IPC__", {
    value: Object.freeze({ invoke, listen }),
    writable: false,
    configurable: false,
    enumerable: false,
  });

  // Drag regions: a primary-button press directly on a marked element moves the window; a double click there
  // toggles maximisation. Presses on the element's children are theirs.
  document.addEventListener(
    "mousedown",
    (event) => {
      const target = event.target;
      if (event.button !== 0 || !(target instanceof Element) || !target.hasAttribute("data-velmora-drag-region")) {
        return;
      }
      event.preventDefault();
      const command = event.detail === 2 ? "plugin:window|toggle_maximize" : "plugin:window|start_dragging";
      invoke(command, {}).catch((error) => console.error(error));
    },
    true,
  );
})();
