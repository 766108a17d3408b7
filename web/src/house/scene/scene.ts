// The house as a small 3D model: slabs, walls with their doors and windows,
// roofs, stairs, the yard and its landscaping, vehicles, furniture, devices
// and staff figures. One scene unit is one tile; up is y. The parts are built
// in scene/ (by what they draw); this module is what the rest of the page
// uses of them.

export { GOLD, SLAB, STOREY, WALL, WALL_T, floor_base, plinth, slab_top, type LabelAnchor, type Look, type Pickable } from "./base";
export { build_scene, dispose_view, new_view, type SceneView } from "./build";
export { apply_look, background_texture, look_for, scene_size, type LookOptions } from "./look";
export { roof_boxes, total_height } from "./roofs";
export { name_hue, parking_slots, VEHICLE_SHAPES } from "./things";
export { device_spot } from "../plan/spots";
export type { HouseStair } from "../plan/kinds";
