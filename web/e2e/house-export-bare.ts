// The export benchmark's peer: a bare three.js page drawing the house's boxes
// (plain standard materials, one sun with a 1024 shadow map, a sky light),
// one instanced mesh per colour. Imported by the benchmark's page to draw
// frames at the export sizes; built alone, it is the stand-alone page the
// house page is weighed against, drawing the boxes in its slot.

import { Color, DirectionalLight, HemisphereLight, InstancedMesh, BoxGeometry, Matrix4, MeshStandardMaterial, PCFShadowMap, PerspectiveCamera, Quaternion, Scene, SRGBColorSpace, Vector3, WebGLRenderer } from "three";

/** Boxes by colour, each as min x, y, z then max x, y, z. */
export type BoxGroups = { colour: string; boxes: number[] }[];

export function bare_view(canvas: HTMLCanvasElement | undefined, groups: BoxGroups, W: number, H: number, preserve: boolean) {
  const renderer = new WebGLRenderer({ canvas, antialias: true, preserveDrawingBuffer: preserve });
  renderer.setPixelRatio(1);
  renderer.setSize(W, H, false);
  renderer.shadowMap.enabled = true;
  renderer.shadowMap.type = PCFShadowMap;
  renderer.outputColorSpace = SRGBColorSpace;
  const scene = new Scene();
  scene.background = new Color("#dfe6ee");
  const lo = new Vector3(Infinity, Infinity, Infinity);
  const hi = new Vector3(-Infinity, -Infinity, -Infinity);
  const unit = new BoxGeometry(1, 1, 1);
  const m = new Matrix4();
  const q = new Quaternion();
  for (const g of groups) {
    const mesh = new InstancedMesh(unit, new MeshStandardMaterial({ color: g.colour, roughness: 0.85 }), g.boxes.length / 6);
    for (let i = 0; i < g.boxes.length; i += 6) {
      const [x0, y0, z0, x1, y1, z1] = g.boxes.slice(i, i + 6);
      lo.min(new Vector3(x0, y0, z0));
      hi.max(new Vector3(x1, y1, z1));
      m.compose(new Vector3((x0 + x1) / 2, (y0 + y1) / 2, (z0 + z1) / 2), q, new Vector3(Math.max(x1 - x0, 1e-3), Math.max(y1 - y0, 1e-3), Math.max(z1 - z0, 1e-3)));
      mesh.setMatrixAt(i / 6, m);
    }
    mesh.castShadow = mesh.receiveShadow = true;
    scene.add(mesh);
  }
  const centre = lo.clone().add(hi).multiplyScalar(0.5);
  const span = Math.max(1, lo.distanceTo(hi));
  scene.add(new HemisphereLight("#f2f6ff", "#8c7d68", 1));
  const sun = new DirectionalLight("#fff1e0", 1.8);
  sun.position.set(centre.x + span * 0.5, centre.y + span, centre.z + span * 0.4);
  sun.target.position.copy(centre);
  sun.castShadow = true;
  sun.shadow.mapSize.set(1024, 1024);
  Object.assign(sun.shadow.camera, { left: -span / 2, right: span / 2, top: span / 2, bottom: -span / 2, near: 0.5, far: span * 3 });
  sun.shadow.camera.updateProjectionMatrix();
  scene.add(sun, sun.target);
  const camera = new PerspectiveCamera(32, W / H, 0.1, 500);
  return {
    renderer,
    /** Draws the view `turn` of the way round (0..1). */
    draw(turn: number) {
      const a = turn * Math.PI * 2;
      camera.position.set(centre.x + Math.sin(a) * span * 1.3, centre.y + span * 0.9, centre.z + Math.cos(a) * span * 1.3);
      camera.lookAt(centre);
      renderer.render(scene, camera);
    },
    dispose() {
      renderer.dispose();
      renderer.forceContextLoss();
    },
  };
}

const slot = document.getElementById("boxes");
if (slot) {
  const canvas = document.createElement("canvas");
  canvas.style.cssText = "display:block;width:100vw;height:100vh";
  document.body.append(canvas);
  const view = bare_view(canvas, JSON.parse(slot.textContent ?? "[]") as BoxGroups, innerWidth, innerHeight, false);
  const frame = () => {
    view.draw(performance.now() / 16000);
    requestAnimationFrame(frame);
  };
  frame();
}
