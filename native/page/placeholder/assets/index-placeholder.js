// The page shown until the dashboard is built: today's cost, reloaded on "usage-updated".
const ipc = window.__VELMORA_IPC__;
const root = document.getElementById("root");
root.innerHTML =
  '<header data-velmora-drag-region="true"><span class="dot"></span><span class="name">Velmora</span></header>' +
  '<section><div class="label">Aujourd\'hui</div><div class="cost" id="today">…</div></section>';

// Three decimals below one euro, two from there on, a decimal comma, then " €".
function formatEur(amount) {
  const text = Math.abs(amount) < 1 || amount < 0 ? amount.toFixed(3) : amount.toFixed(2);
  return (text === "-0.000" ? "0.000" : text).replace(".", ",") + " €";
}

async function load() {
  try {
    const today = await ipc.invoke("get_stats_today", {});
    document.getElementById("today").textContent = formatEur(today.cost_eur);
  } catch (error) {
    document.getElementById("today").textContent = String(error);
  }
}

ipc.invoke("set_pinned", { pinned: false }).catch(() => {});
ipc.listen("usage-updated", () => load());
load();
