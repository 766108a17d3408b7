// Preview branch for the home network scan: four demo devices, the
// television missing from the second scan on.

import { addPreviewBranches, sleep } from "./backend";
import { demo } from "./state";

const GATEWAY = { ip: "192.168.1.1", mac: "a0:04:60:12:34:56", hostname: "", vendor: "Netgear", kind: "router", online: true, self: false, gateway: true };
const SELF = { ip: "192.168.1.23", mac: "3c:22:fb:aa:bb:cc", hostname: "", vendor: "Apple", kind: "computer", online: true, self: true, gateway: false };
const TV = { ip: "192.168.1.40", mac: "a8:23:fe:01:02:03", hostname: "Living-Room-TV.local", vendor: "LG", kind: "tv", online: true, self: false, gateway: false };
const PLUG = { ip: "192.168.1.57", mac: "24:0a:c4:9f:10:20", hostname: "", vendor: "Espressif", kind: "iot", online: true, self: false, gateway: false };

addPreviewBranches({
  lan_scan: async () => {
    await sleep(500);
    demo.lanScans += 1;
    return structuredClone(demo.lanScans === 1 ? [GATEWAY, SELF, TV, PLUG] : [GATEWAY, SELF, PLUG]);
  },
});
