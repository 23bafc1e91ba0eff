# One take of the Blender shoot, run inside Blender:
#
#   blender -b --factory-startup -t 6 --python-exit-code 1 -P take.py -- take.json OUT_DIR
#
# take.json (written by shoot.py) says what happens in the take: the room's
# seed, the light, the camera's shake, the clapperboard's rest place, clap and
# moves, the people and their walks. The script builds the room, the people
# and the board from primitives, animates them frame by frame, renders the
# frames with Cycles on the CPU into OUT_DIR/frames/ and writes
# OUT_DIR/visibility.json: for every frame whether any part of the board lies
# inside the picture, found by projecting the vertices of every part of the
# board through the (shaken) camera at the frame and half a shutter either
# side of it.
import json
import math
import random
import sys
from pathlib import Path

import bpy
from bpy_extras.object_utils import world_to_camera_view
from mathutils import Euler, Vector

SENSOR_W_MM = 36.0
LENS_MM = 30.0
CAMERA_Z = 1.45
SHUTTER = 0.5  # of a frame
# The 2D ladder measures shake in pixels of a 320-pixel-wide picture.
SHAKE_REFERENCE_WIDTH = 320
BOARD_HEIGHT_M = 0.3


def args():
    argv = sys.argv[sys.argv.index("--") + 1:]
    return json.loads(Path(argv[0]).read_text()), Path(argv[1])


# ---------------------------------------------------------------- materials

def node_material(name, build):
    m = bpy.data.materials.new(name)
    m.use_nodes = True
    nt = m.node_tree
    bsdf = nt.nodes["Principled BSDF"]
    bsdf.inputs["Roughness"].default_value = 0.7
    build(nt, bsdf)
    return m


def plain(name, rgb, roughness=0.7):
    def build(nt, bsdf):
        bsdf.inputs["Base Color"].default_value = (*rgb, 1.0)
        bsdf.inputs["Roughness"].default_value = roughness
    return node_material(name, build)


def math_node(nt, operation, a, b=None):
    n = nt.nodes.new("ShaderNodeMath")
    n.operation = operation
    for k, v in enumerate((a, b)):
        if v is None:
            continue
        if isinstance(v, (int, float)):
            n.inputs[k].default_value = v
        else:
            nt.links.new(v, n.inputs[k])
    return n.outputs[0]


def stripes(name, axis_mix, period, dark, light, duty=0.5):
    """Stripes on the object's own coordinates: light where fract((x*a + z*b) / period) < duty."""
    def build(nt, bsdf):
        coord = nt.nodes.new("ShaderNodeTexCoord")
        sep = nt.nodes.new("ShaderNodeSeparateXYZ")
        nt.links.new(coord.outputs["Object"], sep.inputs[0])
        along = math_node(nt, "ADD", math_node(nt, "MULTIPLY", sep.outputs["X"], axis_mix[0]),
                          math_node(nt, "MULTIPLY", sep.outputs["Z"], axis_mix[1]))
        on = math_node(nt, "LESS_THAN", math_node(nt, "FRACT", math_node(nt, "DIVIDE", along, period)), duty)
        mix = nt.nodes.new("ShaderNodeMixRGB")
        mix.inputs[1].default_value = (*dark, 1.0)
        mix.inputs[2].default_value = (*light, 1.0)
        nt.links.new(on, mix.inputs[0])
        nt.links.new(mix.outputs[0], bsdf.inputs["Base Color"])
    return node_material(name, build)


def textured(name, rgb, scale, amount):
    """A surface with a noise texture's blotches: plaster, wood, fabric."""
    def build(nt, bsdf):
        noise = nt.nodes.new("ShaderNodeTexNoise")
        noise.inputs["Scale"].default_value = scale
        noise.inputs["Detail"].default_value = 4.0
        mix = nt.nodes.new("ShaderNodeMixRGB")
        mix.blend_type = "MULTIPLY"
        mix.inputs[0].default_value = amount
        mix.inputs[1].default_value = (*rgb, 1.0)
        nt.links.new(noise.outputs["Color"], mix.inputs[2])
        nt.links.new(mix.outputs[0], bsdf.inputs["Base Color"])
    return node_material(name, build)


# ---------------------------------------------------------------- geometry

def link(o, material, parent):
    o.data.materials.append(material)
    if parent is not None:
        o.parent = parent
    return o


def box(name, size, location, material, parent=None):
    bpy.ops.mesh.primitive_cube_add(size=1.0, location=location)
    o = bpy.context.active_object
    o.name = name
    o.scale = size
    bpy.ops.object.transform_apply(location=False, rotation=False, scale=True)
    return link(o, material, parent)


def limb(name, radius, length, top, material, parent=None):
    """A limb hanging down from `top`."""
    bpy.ops.mesh.primitive_cylinder_add(vertices=10, radius=radius, depth=length,
                                        location=(top[0], top[1], top[2] - length / 2))
    o = bpy.context.active_object
    o.name = name
    return link(o, material, parent)


def sphere(name, radius, location, material, parent=None):
    bpy.ops.mesh.primitive_uv_sphere_add(segments=14, ring_count=8, radius=radius, location=location)
    o = bpy.context.active_object
    o.name = name
    bpy.ops.object.shade_smooth()
    return link(o, material, parent)


def empty(name, location=(0, 0, 0), parent=None):
    o = bpy.data.objects.new(name, None)
    bpy.context.scene.collection.objects.link(o)
    o.location = location
    if parent is not None:
        o.parent = parent
    return o


def some_colour(rng, lo=0.1, hi=0.9):
    return [rng.uniform(lo, hi) for _ in range(3)]


def build_room(rng):
    """Floor, walls, ceiling, door, furniture, pictures and a rug; colours and places per seed."""
    wall = textured("wall", some_colour(rng, 0.45, 0.75), 6.0, 0.35)
    floor = stripes("floor", (1.0, 0.0), 0.18, (0.25, 0.15, 0.08), (0.35, 0.22, 0.12), duty=0.93)
    box("floor", (14, 16, 0.1), (0, 5, -0.05), floor)
    box("ceiling", (14, 16, 0.1), (0, 5, 3.05), plain("ceiling", (0.8, 0.8, 0.78)))
    back_y = rng.uniform(7.5, 9.5)
    box("back", (14, 0.1, 3.2), (0, back_y, 1.5), wall)
    box("left", (0.1, 16, 3.2), (-3.6, 5, 1.5), wall)
    box("right", (0.1, 16, 3.2), (3.6, 5, 1.5), wall)
    door_x = rng.uniform(-2.0, 2.0)
    box("door", (0.9, 0.06, 2.05), (door_x, back_y - 0.06, 1.025), plain("door", (0.35, 0.2, 0.12), 0.5))
    box("skirting", (14, 0.04, 0.12), (0, back_y - 0.07, 0.06), plain("skirting", (0.9, 0.9, 0.88)))
    wood = textured("wood", (0.45, 0.28, 0.15), 12.0, 0.5)
    for i in range(rng.randint(2, 4)):
        w, d, h = rng.uniform(0.6, 1.6), rng.uniform(0.4, 0.8), rng.uniform(0.5, 1.9)
        x = rng.choice((-1, 1)) * rng.uniform(1.6, 3.2)
        y = rng.uniform(3.0, back_y - 0.5)
        box(f"furniture{i}", (w, d, h), (x, y, h / 2), wood if i % 2 else plain(f"cabinet{i}", some_colour(rng), 0.4))
    for i in range(rng.randint(2, 4)):
        x = rng.uniform(-3.0, 3.0)
        if abs(x - door_x) < 0.8:
            continue
        box(f"picture{i}", (rng.uniform(0.4, 0.9), 0.03, rng.uniform(0.3, 0.7)),
            (x, back_y - 0.07, rng.uniform(1.3, 2.0)),
            stripes(f"art{i}", (rng.uniform(-1, 1), 1.0), rng.uniform(0.05, 0.2), some_colour(rng, 0, 1),
                    some_colour(rng, 0, 1)))
    box("rug", (rng.uniform(1.5, 2.5), rng.uniform(1.5, 2.5), 0.01), (rng.uniform(-1, 1), rng.uniform(3, 5), 0.005),
        stripes("rug", (1.0, 0.0), 0.15, (0.5, 0.1, 0.1), (0.8, 0.7, 0.5)))


def build_lights(level, rng):
    """A lamp over the scene, a softer fill from behind the camera and a little sky; `level`
    scales all of them."""
    scene = bpy.context.scene
    world = bpy.data.worlds.new("world")
    world.use_nodes = True
    world.node_tree.nodes["Background"].inputs["Strength"].default_value = 0.08 * level
    scene.world = world
    lamp = bpy.data.lights.new("lamp", "POINT")
    lamp.energy = 250.0 * level
    lamp.shadow_soft_size = 0.3
    o = bpy.data.objects.new("lamp", lamp)
    o.location = (rng.uniform(-1.5, 1.5), rng.uniform(1.5, 3.5), 2.6)
    scene.collection.objects.link(o)
    fill = bpy.data.lights.new("fill", "AREA")
    fill.energy = 120.0 * level
    fill.size = 2.0
    f = bpy.data.objects.new("fill", fill)
    f.location = (rng.uniform(-2, 2), -0.5, 2.4)
    f.rotation_euler = (math.radians(60), 0, 0)
    scene.collection.objects.link(f)


# ---------------------------------------------------------------- people

class Person:
    """Torso, head, two arms and two legs that swing from the shoulders and hips; the root is
    at the feet, facing -y (the camera) at heading 0 and walking along its own +y."""

    def __init__(self, name, height, rng):
        skin = plain(name + "_skin", some_colour(rng, 0.35, 0.8))
        shirt = textured(name + "_shirt", some_colour(rng), 20.0, 0.3)
        trousers = plain(name + "_trousers", some_colour(rng, 0.05, 0.4))
        s = height / 1.75
        self.root = empty(name)
        self.stride = 0.7 * s
        box(name + "_torso", (0.38 * s, 0.22 * s, 0.6 * s), (0, 0, 1.2 * s), shirt, self.root)
        sphere(name + "_head", 0.12 * s, (0, 0, 1.63 * s), skin, self.root)
        self.limbs = []
        for side in (-1, 1):
            hip = empty(f"{name}_hip{side}", (side * 0.1 * s, 0, 0.9 * s), self.root)
            limb(f"{name}_leg{side}", 0.07 * s, 0.88 * s, (0, 0, 0), trousers, hip)
            shoulder = empty(f"{name}_shoulder{side}", (side * 0.24 * s, 0, 1.47 * s), self.root)
            limb(f"{name}_arm{side}", 0.05 * s, 0.65 * s, (0, 0, 0), shirt, shoulder)
            self.limbs.append((hip, shoulder, side))

    def pose(self, frame, location, heading, swing, reach=0.0):
        """`swing` in [-1, 1] swings legs and arms; `reach` raises the right arm forward."""
        self.root.location = location
        self.root.rotation_euler = (0, 0, heading)
        self.root.keyframe_insert("location", frame=frame)
        self.root.keyframe_insert("rotation_euler", frame=frame)
        for hip, shoulder, side in self.limbs:
            a = math.radians(28) * swing * side
            hip.rotation_euler = (a, 0, 0)
            shoulder.rotation_euler = (-math.radians(85) * reach if side == 1 and reach else -0.8 * a, 0, 0)
            hip.keyframe_insert("rotation_euler", frame=frame)
            shoulder.keyframe_insert("rotation_euler", frame=frame)


def walk_heading(direction):
    """The heading that makes a person walk along the world direction (x, y)."""
    return math.atan2(-direction[0], direction[1])


# ---------------------------------------------------------------- clapperboard

class Board:
    """A slate with ruled lines and a striped clapstick hinged on top, `height` metres high
    with the sticks; held by an arm that reaches in from the side it leaves by (none when a
    person carries it)."""

    def __init__(self, height, exit_band, held, rng):
        h = height
        body_h, stick_h, w = 0.78 * h, 0.11 * h, 1.2 * h
        self.root = empty("board")
        black, white = (0.02, 0.02, 0.02), (0.85, 0.85, 0.85)
        slate = stripes("slate", (0.0, 1.0), body_h / 5.0, black, white, duty=0.88)
        sticks = stripes("sticks", (1.0, 1.0), w / 5.0, black, white)
        self.parts = [box("board_body", (w, 0.02, body_h), (0, 0, -body_h / 2), slate, self.root)]
        self.parts.append(box("board_lower_stick", (w, 0.025, stick_h), (0, 0, stick_h / 2), sticks, self.root))
        self.hinge = empty("board_hinge", (-w / 2, 0, stick_h), self.root)
        self.parts.append(box("board_upper_stick", (w, 0.025, stick_h), (w / 2, 0, stick_h / 2), sticks,
                              self.hinge))
        self.width = w
        if held:
            skin = plain("hand_skin", some_colour(rng, 0.35, 0.8))
            reach = 0.9
            if exit_band in ("left", "right"):
                sign = -1 if exit_band == "left" else 1
                box("board_arm", (reach, 0.07, 0.08), (sign * (w / 2 + reach / 2 - 0.03), 0.03, -body_h * 0.6), skin,
                    self.root)
            else:
                sign = -1 if exit_band == "bottom" else 1
                box("board_arm", (0.08, 0.07, reach), (w * 0.3, 0.03, (-body_h if sign < 0 else stick_h * 2)
                                                        + sign * reach / 2), skin, self.root)

    def pose(self, frame, location, open_deg):
        self.root.location = location
        self.root.keyframe_insert("location", frame=frame)
        self.hinge.rotation_euler = (0, -math.radians(open_deg), 0)
        self.hinge.keyframe_insert("rotation_euler", frame=frame)

    def inside(self, scene, camera):
        """Whether any part of the board lies inside the picture: the box around its parts'
        projected vertices overlaps the frame."""
        xs, ys = [], []
        for part in self.parts:
            for v in part.data.vertices:
                p = world_to_camera_view(scene, camera, part.matrix_world @ v.co)
                if p.z > 0:
                    xs.append(p.x)
                    ys.append(p.y)
        return bool(xs) and max(xs) > 0 and min(xs) < 1 and max(ys) > 0 and min(ys) < 1


# ---------------------------------------------------------------- motion

def smooth(u):
    u = min(max(u, 0.0), 1.0)
    return u * u * (3 - 2 * u)


def half_extent(distance, aspect):
    """Half the picture's width and height at `distance` in front of the unshaken camera."""
    half_w = distance * (SENSOR_W_MM / 2) / LENS_MM
    return half_w, half_w / aspect


def distance_for(height, share, aspect):
    """How far from the camera something `height` metres high fills `share` of the frame."""
    return height / (share * 2 * half_extent(1.0, aspect)[1])


def board_places(b, aspect):
    """The board's rest place and a place beyond the exit edge (world), its outer side resting
    `rest_inset` of the frame in from that edge; a carried board is taken a metre further away."""
    height = BOARD_HEIGHT_M
    w = 1.2 * height
    distance = distance_for(height, b["height_share"], aspect)
    half_w, half_h = half_extent(distance, aspect)
    inset, band = b["rest_inset"], b["exit_band"]
    far = distance + (1.0 if b["carried"] else 0.0)
    far_w, far_h = half_extent(far, aspect)
    if band in ("left", "right"):
        sign = -1 if band == "left" else 1
        rest = (sign * (half_w * (1 - 2 * inset) - w / 2), b["rest_height"] * half_h)
        gone = (sign * (far_w + w + 0.15 * far), rest[1])
    else:
        sign = -1 if band == "bottom" else 1
        rest = (b["rest_across"] * half_w, sign * (half_h * (1 - 2 * inset) - height / 2))
        gone = (rest[0], sign * (far_h + height * 1.2 + 0.15 * far))
    return (height, Vector((rest[0], distance, CAMERA_Z + rest[1])), Vector((gone[0], far, CAMERA_Z + gone[1])))


def shake_angles(px, frames, fps, rng):
    """Per frame (pitch, yaw) offsets in radians: a slow sway plus a jitter whose RMS jump
    from frame to frame is `px` pixels of a 320-pixel-wide picture per axis."""
    if px <= 0:
        return [(0.0, 0.0)] * frames
    rad_per_px = 2 * math.atan(SENSOR_W_MM / 2 / LENS_MM) / SHAKE_REFERENCE_WIDTH
    a = px * math.sqrt(1.5) * rad_per_px
    ph = [rng.uniform(0, 6.283) for _ in range(4)]
    out = []
    for f in range(frames):
        t = f / fps
        sway = [2 * px * rad_per_px * (math.sin(1.1 * t + ph[k]) + 0.5 * math.sin(2.7 * t + ph[k + 2])) for k in (0, 1)]
        out.append((sway[0] + a * (2 * rng.random() - 1), sway[1] + a * (2 * rng.random() - 1)))
    return out


def add_camera(p, rng):
    scene = bpy.context.scene
    data = bpy.data.cameras.new("camera")
    data.lens = LENS_MM
    data.sensor_width = SENSOR_W_MM
    data.sensor_fit = "HORIZONTAL"
    camera = bpy.data.objects.new("camera", data)
    scene.collection.objects.link(camera)
    scene.camera = camera
    camera.location = (0, 0, CAMERA_Z)
    for f, (pitch, yaw) in enumerate(shake_angles(p["shake"], p["frames"], p["fps"], rng), start=1):
        camera.rotation_euler = Euler((math.radians(90) + pitch, 0, yaw))
        camera.keyframe_insert("rotation_euler", frame=f)
    return camera


def animate_actor(p, rng, time):
    a = p["actor"]
    actor = Person("actor", a["height"], rng)
    for f in range(1, p["frames"] + 1):
        t = time(f)
        actor.pose(f, (a["x"], a["y"], 0), 0.3 * math.sin(0.4 * t), 0.15 * math.sin(1.3 * t),
                   reach=0.3 + 0.3 * math.sin(0.9 * t))


def animate_walker(p, rng, time, aspect):
    """A figure `height_share` of the frame high near the middle that starts walking at
    `walk_out_s` and is beyond the side edge `walk_s` later."""
    wk = p["walker"]
    distance = distance_for(wk["height"], wk["height_share"], aspect)
    half_w, half_h = half_extent(distance, aspect)
    sign = -1 if wk["band"] == "left" else 1
    start = Vector((sign * 0.2 * half_w, distance, 0.0))
    end = Vector((sign * (half_w + 0.7), distance, 0.0))
    walker = Person("walker", wk["height"], rng)
    speed = (end - start).length / wk["walk_s"]
    for f in range(1, p["frames"] + 1):
        t = time(f) - wk["walk_out_s"]
        u = max(t / wk["walk_s"], 0.0)
        moving = 0 < u < 1.5
        walker.pose(f, start.lerp(end, u), walk_heading((sign, 0)) if u > 0 else 0.0,
                    math.sin(math.pi * t * speed / walker.stride) if moving else 0.0)


def sticks_open(b, k, fps, angle=28.0):
    """The sticks' opening in degrees at frame k (from 0): open until the 3 frames that shut
    them at the head clap's frame, shut while the board leaves, open again as it comes back in
    and shut at the tail clap's frame."""
    def closing(clap):
        return angle * min(max((clap - k) / 3, 0.0), 1.0)
    if k <= b["head_clap_frame"]:
        return closing(b["head_clap_frame"])
    if b["tail"] and b["enter_s"] * fps <= k <= b["tail_clap_frame"]:
        return closing(b["tail_clap_frame"])
    return 0.0


def animate_board(p, rng, time, aspect):
    b = p["board"]
    fps = p["fps"]
    height, rest, gone = board_places(b, aspect)
    board = Board(height, b["exit_band"], not b["carried"], rng)
    carrier = Person("carrier", 1.75, rng) if b["carried"] else None
    sway = [rng.uniform(0, 6.283) for _ in range(2)]
    for f in range(1, p["frames"] + 1):
        t = time(f)
        u_out = smooth((t - b["leave_s"]) / b["move_s"])
        u_in = smooth((t - b["enter_s"]) / b["move_s"]) if b["tail"] else 0.0
        pos = rest.lerp(gone, u_out * (1 - u_in))
        pos += Vector((0.004 * math.sin(2.1 * t + sway[0]), 0, 0.004 * math.sin(1.7 * t + sway[1])))
        board.pose(f, tuple(pos), sticks_open(b, f - 1, fps))
        if carrier:
            leaving, coming = 0 < u_out < 1, b["tail"] and 0 < u_in < 1
            heading = walk_heading(gone - rest if leaving else rest - gone) if leaving or coming else 0.0
            carrier.pose(f, (pos.x, pos.y + 0.3, 0), heading,
                         math.sin(math.pi * t * 1.4 / carrier.stride) if leaving or coming else 0.0, reach=1.0)
    return board


# ---------------------------------------------------------------- render

def setup_render(p, out):
    scene = bpy.context.scene
    scene.render.engine = "CYCLES"
    scene.cycles.device = "CPU"
    scene.cycles.samples = p["samples"]
    scene.cycles.use_adaptive_sampling = False
    scene.cycles.use_denoising = False
    scene.cycles.max_bounces = 2
    scene.cycles.diffuse_bounces = 1
    scene.cycles.sample_clamp_indirect = 1.0
    scene.cycles.glossy_bounces = 1
    scene.cycles.transmission_bounces = 0
    scene.cycles.transparent_max_bounces = 0
    scene.cycles.seed = p["seed"]
    scene.cycles.use_animated_seed = True
    scene.render.use_persistent_data = True
    scene.render.resolution_x = p["width"]
    scene.render.resolution_y = p["height"]
    scene.render.resolution_percentage = 100
    scene.render.fps = p["fps"]
    scene.render.use_motion_blur = True
    scene.render.motion_blur_shutter = SHUTTER
    scene.frame_start = 1
    scene.frame_end = p["frames"]
    scene.render.image_settings.file_format = "PNG"
    scene.render.image_settings.color_mode = "RGB"
    scene.render.filepath = str(out / "frames" / "f_")
    scene.view_settings.view_transform = "Standard"


def board_in_frame(scene, camera, board, frames):
    """Per frame: whether any part of the board is in the picture at the frame's time or half
    a shutter either side of it (motion blur smears it over that span)."""
    shown = []
    for f in range(1, frames + 1):
        seen = False
        for sub in (-SHUTTER / 2, 0.0, SHUTTER / 2):
            whole = math.floor(f + sub)
            scene.frame_set(whole, subframe=f + sub - whole)
            if board.inside(scene, camera):
                seen = True
                break
        shown.append(seen)
    return shown


def main():
    p, out = args()
    bpy.ops.wm.read_factory_settings(use_empty=True)
    rng = random.Random(p["seed"])
    aspect = p["width"] / p["height"]
    time = lambda f: (f - 1) / p["fps"]  # noqa: E731
    build_room(rng)
    build_lights(p["level"], rng)
    camera = add_camera(p, rng)
    animate_actor(p, rng, time)
    if p.get("walker"):
        animate_walker(p, rng, time, aspect)
    board = animate_board(p, rng, time, aspect) if p.get("board") else None
    setup_render(p, out)
    scene = bpy.context.scene
    shown = board_in_frame(scene, camera, board, p["frames"]) if board else [False] * p["frames"]
    (out / "frames").mkdir(parents=True, exist_ok=True)
    if not p.get("truth_only"):
        scene.frame_set(1)
        bpy.ops.render.render(animation=True)
    (out / "visibility.json").write_text(json.dumps({"board_in_frame": shown}))


main()
