// The stand-alone house page: reads the house from its slot and draws it with
// the House page's own stage, with nothing fetched from anywhere.

import { mount_viewer } from "../web/src/house/viewer";

mount_viewer(document.getElementById("viewer")!, document.getElementById("tovrin-house")?.textContent ?? "");
