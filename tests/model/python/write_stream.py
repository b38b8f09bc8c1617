"""Writes a model stream with Python's own protobuf and gzip, independently
of the viewer's C++ code, from classes generated from the same schema.

usage: write_stream.py GENERATED_DIR OUTPUT
"""
import gzip
import sys

sys.path.insert(0, sys.argv[1])
from model.HVParser.ProtocolBuffers import HVGeometryMessages_pb2 as hv  # noqa: E402


def varint(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def records():
    m = hv.Msg(msg_type_id=hv.Msg.MODEL)
    m.model.id = 3
    m.model.name = "py"
    m.model.scale_unit = "in"
    m.model.scale_ratio = 25.4
    m.model.cad_system_name = "PyCAD"
    yield m

    for node_id, name, parent in ((10, "Root", -1), (11, "Arm", 10)):
        n = hv.Msg(msg_type_id=hv.Msg.NODE)
        n.node.id, n.node.name, n.node.parent_id = node_id, name, parent
        yield n

    p = hv.Msg(msg_type_id=hv.Msg.PART)
    p.part.id = 100
    p.part.name = "plate"
    p.part.is_surface = False
    p.part.vertices.extend([0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0.5])
    p.part.normals.extend([0, 0, 1] * 4)
    p.part.indices.extend([0, 1, 2, 1, 3, 2])
    p.part.feature_index_list.extend([3, 3])
    for feature in (0, 1):
        p.part.feature_materials.extend([feature] + [0.3 + 0.01 * k + feature for k in range(1, 15)] + [-1])
    yield p

    q = hv.Msg(msg_type_id=hv.Msg.PART)
    q.part.id = 200
    q.part.name = "pin"
    q.part.is_surface = True
    q.part.vertices.extend([0.25, 0.5, 0.75])
    q.part.normals.extend([1, 0, 0])
    yield q

    for cid, name, part, node, dx, opacity in ((1, "Plate-1", 100, 11, 5.0, 1.0),
                                               (2, "Plate-2", 100, 10, -5.0, 0.5),
                                               (3, "Pin-1", 200, 11, 0.0, 1.0)):
        c = hv.Msg(msg_type_id=hv.Msg.COMPONENT)
        c.component.id = cid
        c.component.name = name
        c.component.part_id = part
        c.component.node_id = node
        c.component.material_extension = 0
        c.component.material.extend([0.2, 0.2, 0.2, 0.6, 0.5, 0.4, 0.3, 0.3, 0.3, 0.7, opacity, 0, 0, 0, 1])
        c.component.transformation.extend([1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, dx, 2.0, 3.0, 1])
        yield c


def main():
    body = [r.SerializeToString() for r in records()]
    progress = hv.Msg(msg_type_id=hv.Msg.PROGRESS)
    progress.progress.size = 0
    total = sum(len(b) for b in body)
    # The PROGRESS record counts itself; its size field's length depends on the value.
    while True:
        progress.progress.size = total + len(progress.SerializeToString())
        if progress.progress.size == total + len(progress.SerializeToString()):
            break
    out = bytearray()
    for b in [progress.SerializeToString()] + body:
        out += varint(len(b)) + b
    with gzip.open(sys.argv[2], "wb") as f:
        f.write(bytes(out))


if __name__ == "__main__":
    main()
