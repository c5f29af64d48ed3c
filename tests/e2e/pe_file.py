"""Reads the parts of a Windows program file that the tests look at: machine, subsystem, imports, resources, version record."""
import struct

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


class PeFile:
    """The parts of a Windows program file that the tests look at."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = data = f.read()
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        assert data[pe:pe + 4] == b"PE\0\0", "not a PE file"
        self.machine, sections, _, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", data, pe + 4)
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        self.subsystem = struct.unpack_from("<H", data, optional + 68)[0]
        directories = optional + (96 if magic == 0x10B else 112)
        self.sections = []
        for i in range(sections):
            _, size, address, raw_size, raw = struct.unpack_from("<8sIIII", data, optional + optional_size + 40 * i)
            self.sections.append((address, max(size, raw_size), raw))
        self.imports_rva = struct.unpack_from("<I", data, directories + 8)[0]
        self.resources_rva = struct.unpack_from("<I", data, directories + 16)[0]

    def offset(self, rva):
        for address, size, raw in self.sections:
            if address <= rva < address + size:
                return raw + rva - address
        raise ValueError("address %#x is in no section" % rva)

    def c_string(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode()

    def imported_libraries(self):
        names = []
        at = self.offset(self.imports_rva)
        while True:
            descriptor = struct.unpack_from("<IIIII", self.data, at)
            if not any(descriptor):
                return names
            names.append(self.c_string(descriptor[3]).lower())
            at += 20

    def resources(self):
        """{(type id, name id): bytes} for the first language of each resource."""
        base = self.offset(self.resources_rva)

        def entries(at):
            named, numbered = struct.unpack_from("<HH", self.data, at + 12)
            for i in range(named + numbered):
                name, target = struct.unpack_from("<II", self.data, at + 16 + 8 * i)
                yield name, target

        found = {}
        for kind, kind_target in entries(base):
            for name, name_target in entries(base + (kind_target & 0x7FFFFFFF)):
                _, language_target = next(entries(base + (name_target & 0x7FFFFFFF)))
                rva, size = struct.unpack_from("<II", self.data, base + language_target)
                found[(kind, name)] = self.data[self.offset(rva):self.offset(rva) + size]
        return found

    def version_record(self):
        """(file version, product version, {name: text}) of version record 1:
        the versions as four numbers, the texts of its first string table."""
        record = self.resources()[(RT_VERSION, 1)]

        def node(at):
            """(key, value bytes, children's offsets, end) of the node at `at`."""
            length, value_length, kind = struct.unpack_from("<HHH", record, at)
            end = at + length
            key_end = at + 6
            while record[key_end:key_end + 2] != b"\0\0":
                key_end += 2
            key = record[at + 6:key_end].decode("utf-16-le")
            value_at = (key_end + 2 + 3) & ~3
            # A text value counts UTF-16 units, a binary one bytes.
            value_size = value_length * 2 if kind == 1 else value_length
            value = record[value_at:value_at + value_size]
            children = []
            child = (value_at + value_size + 3) & ~3
            while child < end:
                children.append(child)
                child = (child + struct.unpack_from("<H", record, child)[0] + 3) & ~3
            return key, value, children, end

        key, fixed, children, _ = node(0)
        assert key == "VS_VERSION_INFO", key
        signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIIIII", fixed, 0)
        assert signature == 0xFEEF04BD, hex(signature)

        def four(ms, ls):
            return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)

        texts = {}
        for child in children:
            name, _, tables, _ = node(child)
            if name != "StringFileInfo":
                continue
            for entry in node(tables[0])[2]:
                entry_key, entry_value, _, _ = node(entry)
                texts[entry_key] = entry_value.decode("utf-16-le").rstrip("\0")
        return four(file_ms, file_ls), four(product_ms, product_ls), texts
