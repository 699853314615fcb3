"""Work units for the sample core and the check of the results it returns.

A unit is a small Lennard-Jones molecular-dynamics problem: particles on an fcc lattice with random
velocities in a cubic periodic box. The core integrates it and returns the final state with the
initial and final energies. The check recomputes every energy from the positions and velocities
and requires energy conservation, so results that were not really computed are refused.

The layouts are those of docs/unit_format.md (little-endian, reals as binary64).
"""

import math
import random
import struct

UNIT_MAGIC = b"QWKU"
RESULTS_MAGIC = b"QWKR"
FORMAT_VERSION = 1
# Both files have a 136-byte fixed part followed by positions and velocities.
HEADER_SIZE = 136
# Bytes per particle: three positions and three velocities, eight bytes each.
BYTES_PER_PARTICLE = 48
NAME_SIZE = 64
MIN_PARTICLES = 2
MAX_PARTICLES = 40000
MAX_TOTAL_STEPS = 2**32 - 1
# Relative tolerance of a recomputed energy: summation order differs between implementations.
ENERGY_TOLERANCE = 1e-6
# Allowed drift of the total energy per particle over a whole run.
DRIFT_PER_PARTICLE = 0.05

FNV_OFFSET = 0xCBF29CE484222325
FNV_PRIME = 0x100000001B3
MASK64 = 0xFFFFFFFFFFFFFFFF


def fnv1a64(data):
    h = FNV_OFFSET
    for b in data:
        h = ((h ^ b) * FNV_PRIME) & MASK64
    return h


class UnitPlan:
    """What the next unit should look like; every field can be set from the control channel."""

    FIELDS = {
        "particles": 256,
        "steps": 2000,
        "size_factor": 1,
        "report_interval": 0,
        "dt": 0.005,
        "density": 0.8,
        "temperature": 1.0,
        "scenario": 0,
        "exit_code": 100,
        "run_ms": 0,
        "seed": None,
    }

    def __init__(self, **values):
        for key, default in self.FIELDS.items():
            setattr(self, key, default)
        self.update(values)

    REALS = ("dt", "density", "temperature")

    def update(self, values):
        for key, value in values.items():
            if key not in self.FIELDS:
                raise ValueError("unknown unit field %r" % key)
            if key == "seed" and value is None:
                pass
            elif key in self.REALS:
                if isinstance(value, bool) or not isinstance(value, (int, float)) or not value > 0:
                    raise ValueError("unit field %s must be a positive number" % key)
            elif isinstance(value, bool) or not isinstance(value, int) or (value < 0 and key != "exit_code"):
                raise ValueError("unit field %s must be a whole number of at least 0" % key)
            setattr(self, key, value)
        if not MIN_PARTICLES <= int(self.particles) <= MAX_PARTICLES:
            raise ValueError("particles must lie in %d..%d" % (MIN_PARTICLES, MAX_PARTICLES))

    def copy(self):
        return UnitPlan(**{key: getattr(self, key) for key in self.FIELDS})

    def as_dict(self):
        return {key: getattr(self, key) for key in self.FIELDS}


def fcc_lattice(count, density):
    """The first count sites of an fcc lattice filling a cube; returns (positions, box side)."""
    cells = 1
    while 4 * cells**3 < count:
        cells += 1
    side = (4.0 / density) ** (1.0 / 3.0)
    offsets = ((0.0, 0.0, 0.0), (0.5, 0.5, 0.0), (0.5, 0.0, 0.5), (0.0, 0.5, 0.5))
    positions = []
    for i in range(cells):
        for j in range(cells):
            for k in range(cells):
                for ox, oy, oz in offsets:
                    if len(positions) < count:
                        positions.append(((i + ox) * side, (j + oy) * side, (k + oz) * side))
    return positions, cells * side


def random_velocities(count, temperature, rng):
    velocities = [[rng.gauss(0.0, 1.0) for _ in range(3)] for _ in range(count)]
    for axis in range(3):
        mean = sum(v[axis] for v in velocities) / count
        for v in velocities:
            v[axis] -= mean
    kinetic = 0.5 * sum(c * c for v in velocities for c in v)
    scale = math.sqrt(1.5 * count * temperature / kinetic) if kinetic > 0 else 0.0
    return [tuple(c * scale for c in v) for v in velocities]


def make_unit(name, plan, seed):
    """The unit's data file for the given plan; the seed fixes the velocities."""
    count = int(plan.particles)
    positions, box = fcc_lattice(count, float(plan.density))
    velocities = random_velocities(count, float(plan.temperature), random.Random(seed))
    cutoff = min(2.5, box / 2.0)
    body = b"".join(struct.pack("<3d", *p) for p in positions)
    body += b"".join(struct.pack("<3d", *v) for v in velocities)
    encoded_name = name.encode("ascii")[: NAME_SIZE - 1]
    head = UNIT_MAGIC + struct.pack("<I", FORMAT_VERSION) + encoded_name.ljust(NAME_SIZE, b"\0")
    head += struct.pack(
        "<IIII3dIiII",
        count,
        int(plan.steps),
        int(plan.size_factor),
        int(plan.report_interval),
        float(plan.dt),
        box,
        cutoff,
        int(plan.scenario),
        int(plan.exit_code),
        int(plan.run_ms),
        0,
    )
    head += struct.pack("<Q", fnv1a64(body))
    assert len(head) == HEADER_SIZE
    return head + body


def _text(field):
    return field.split(b"\0", 1)[0].decode("ascii", "replace")


def _state(data, count):
    reals = struct.unpack_from("<%dd" % (6 * count), data, HEADER_SIZE)
    positions = [reals[3 * i : 3 * i + 3] for i in range(count)]
    velocities = [reals[3 * (count + i) : 3 * (count + i) + 3] for i in range(count)]
    return positions, velocities


def parse_unit(data):
    """The fields of a unit's data file (as the server generated it)."""
    count, steps, factor, report = struct.unpack_from("<IIII", data, 72)
    dt, box, cutoff = struct.unpack_from("<3d", data, 88)
    scenario, exit_code, run_ms = struct.unpack_from("<IiI", data, 112)
    positions, velocities = _state(data, count)
    return {
        "name": _text(data[8:72]),
        "particles": count,
        "steps": steps,
        "size_factor": factor,
        "total_steps": steps * (factor or 1),
        "report_interval": report,
        "dt": dt,
        "box": box,
        "cutoff": cutoff,
        "scenario": scenario,
        "exit_code": exit_code,
        "run_ms": run_ms,
        "positions": positions,
        "velocities": velocities,
    }


def kinetic_energy(velocities):
    return 0.5 * sum(vx * vx + vy * vy + vz * vz for vx, vy, vz in velocities)


def _pair_energy(p, q, box, rc2, shift):
    dx = p[0] - q[0]
    dy = p[1] - q[1]
    dz = p[2] - q[2]
    dx -= box * round(dx / box)
    dy -= box * round(dy / box)
    dz -= box * round(dz / box)
    r2 = dx * dx + dy * dy + dz * dz
    if r2 >= rc2:
        return 0.0
    inv6 = 1.0 / (r2 * r2 * r2)
    return 4.0 * (inv6 * inv6 - inv6) - shift


def potential_energy(positions, box, cutoff):
    """Truncated and shifted pair potential with minimum image; a cell list for large boxes."""
    rc2 = cutoff * cutoff
    rc6 = rc2 * rc2 * rc2
    shift = 4.0 * (1.0 / (rc6 * rc6) - 1.0 / rc6)
    count = len(positions)
    cells = int(box // cutoff) if cutoff > 0 else 0
    total = 0.0
    if cells < 3:
        for i in range(count):
            p = positions[i]
            for j in range(i + 1, count):
                total += _pair_energy(p, positions[j], box, rc2, shift)
        return total
    grid = {}
    for index, (x, y, z) in enumerate(positions):
        key = tuple(int((c % box) / box * cells) % cells for c in (x, y, z))
        grid.setdefault(key, []).append(index)
    neighbours = [(a, b, c) for a in (-1, 0, 1) for b in (-1, 0, 1) for c in (-1, 0, 1)]
    for (cx, cy, cz), members in grid.items():
        for ax, ay, az in neighbours:
            other = grid.get(((cx + ax) % cells, (cy + ay) % cells, (cz + az) % cells))
            if not other:
                continue
            for i in members:
                p = positions[i]
                for j in other:
                    if j > i:
                        total += _pair_energy(p, positions[j], box, rc2, shift)
    return total


class ResultsRefused(Exception):
    """Results that cannot be accepted; kind tells the server which acknowledgement fits."""

    def __init__(self, kind, reason):
        super().__init__(reason)
        self.kind = kind  # "foreign" (no unit of ours), "corrupt" (damaged in transit), "wrong"
        self.reason = reason


def read_results_identity(results):
    """(unit name, unit digest) of a results file, after the checks that need no unit."""
    if len(results) < HEADER_SIZE or results[0:4] != RESULTS_MAGIC:
        raise ResultsRefused("foreign", "not a results file (size or magic)")
    (version,) = struct.unpack_from("<I", results, 4)
    if version != FORMAT_VERSION:
        raise ResultsRefused("foreign", "results format version %d" % version)
    (count,) = struct.unpack_from("<I", results, 80)
    if count < MIN_PARTICLES or count > MAX_PARTICLES or len(results) != HEADER_SIZE + BYTES_PER_PARTICLE * count:
        raise ResultsRefused("foreign", "results size %d does not fit %d particles" % (len(results), count))
    (digest,) = struct.unpack_from("<Q", results, 128)
    if digest != fnv1a64(results[HEADER_SIZE:]):
        raise ResultsRefused("corrupt", "results digest does not match their contents")
    (unit_digest,) = struct.unpack_from("<Q", results, 72)
    return _text(results[8:72]), unit_digest


def _close(value, reference):
    return abs(value - reference) <= ENERGY_TOLERANCE * max(1.0, abs(reference))


def check_results(unit, results):
    """Verifies results against the unit they claim; returns a dict of figures or raises."""
    info = parse_unit(unit)
    name, unit_digest = read_results_identity(results)
    if unit_digest != fnv1a64(unit) or name != info["name"]:
        raise ResultsRefused("foreign", "results name or unit digest belong to another unit")
    count, steps_done = struct.unpack_from("<II", results, 80)
    if count != info["particles"] or steps_done != info["total_steps"]:
        raise ResultsRefused(
            "wrong",
            "results report %d particles and %d steps, unit has %d and %d"
            % (count, steps_done, info["particles"], info["total_steps"]),
        )
    pe_i, ke_i, pe_f, ke_f = struct.unpack_from("<4d", results, 88)
    positions, velocities = _state(results, count)
    box, cutoff = info["box"], info["cutoff"]
    reals = [c for p in positions for c in p] + [c for v in velocities for c in v] + [pe_i, ke_i, pe_f, ke_f]
    if not all(math.isfinite(c) for c in reals):
        raise ResultsRefused("wrong", "results hold a real that is not finite")
    if not all(0.0 <= c < box for p in positions for c in p):
        raise ResultsRefused("wrong", "a final position lies outside the box")
    if velocities == info["velocities"]:
        raise ResultsRefused("wrong", "final velocities are the unit's initial ones: nothing was integrated")
    figures = {
        "initial_potential": potential_energy(info["positions"], box, cutoff),
        "initial_kinetic": kinetic_energy(info["velocities"]),
        "final_potential": potential_energy(positions, box, cutoff),
        "final_kinetic": kinetic_energy(velocities),
    }
    reported = {
        "initial_potential": pe_i,
        "initial_kinetic": ke_i,
        "final_potential": pe_f,
        "final_kinetic": ke_f,
    }
    for key, value in reported.items():
        if not _close(value, figures[key]):
            raise ResultsRefused("wrong", "%s reported %.17g, recomputed %.17g" % (key, value, figures[key]))
    drift = (figures["final_potential"] + figures["final_kinetic"]) - (
        figures["initial_potential"] + figures["initial_kinetic"]
    )
    if abs(drift) > DRIFT_PER_PARTICLE * count:
        raise ResultsRefused("wrong", "total energy drifted by %.6g over the run" % drift)
    figures["drift"] = drift
    figures["reported"] = reported
    return figures
