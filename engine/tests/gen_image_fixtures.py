#!/usr/bin/env python3
"""Writes small crafted virtual hard disks, one for each image status a VHD
or VHDX can give when it is loaded (12 to 19), into the folder named on the
command line. Each file is named <status>-<what>.<extension>.

The files are sparse: most are a few hundred kilobytes on disk whatever their
apparent size. The structures follow the VHD image format specification and
[MS-VHDX]; every file is correct but for the one thing its name says.
"""
import os
import struct
import sys
import uuid
import zlib

SECTOR = 512
MIB = 1 << 20


def guid(text):
    return uuid.UUID(text).bytes_le


REGION_BAT = guid("2DC27766-F623-4200-9D64-115E9BFD4A08")
REGION_METADATA = guid("8B7CA206-4790-4B9A-B8FE-575F050F886E")
ITEM_FILE_PARAMETERS = guid("CAA16737-FA36-4D43-B3B6-33F0AA44E76B")
ITEM_DISK_SIZE = guid("2FA54224-CD1B-4876-B211-5DBED83BF4B8")
ITEM_DISK_ID = guid("BECA12AB-B2E6-4523-93EF-C309E000C746")
ITEM_LOGICAL_SECTOR = guid("8141BF1D-A96F-4709-BA47-F233A8FAAB5F")
ITEM_PHYSICAL_SECTOR = guid("CDA348C7-445D-4471-9CC9-E9885251C556")
ITEM_UNKNOWN = guid("0D0A0D0A-1234-4321-ABCD-0123456789AB")
GPT_BASIC_DATA = guid("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7")


def _crc32c_table():
    table = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = (c >> 1) ^ 0x82F63B78 if c & 1 else c >> 1
        table.append(c)
    return table


CRC32C_TABLE = _crc32c_table()


def crc32c(data):
    crc = 0xFFFFFFFF
    for b in data:
        crc = CRC32C_TABLE[(crc ^ b) & 0xFF] ^ (crc >> 8)
    return crc ^ 0xFFFFFFFF


def sealed(structure):
    """The structure with its CRC-32C at offset 4."""
    data = bytearray(structure)
    data[4:8] = b"\0\0\0\0"
    data[4:8] = struct.pack("<I", crc32c(data))
    return bytes(data)


# ---- Partition tables


def mbr(entries, signature=0x5A45504C):
    """A classic MBR; entries are (type, first LBA, sectors)."""
    sector = bytearray(SECTOR)
    struct.pack_into("<I", sector, 440, signature)
    for i, (ptype, first, count) in enumerate(entries):
        struct.pack_into("<B3sB3sII", sector, 446 + 16 * i, 0, b"\xfe\xff\xff", ptype,
                         b"\xfe\xff\xff", first, count)
    sector[510:512] = b"\x55\xaa"
    return bytes(sector)


def gpt_head(disk_sectors, first, last):
    """Protective MBR, primary GPT header and entries (LBA 0 to 33) for one
    basic data partition from `first` to `last` (inclusive LBAs)."""
    entries = bytearray(128 * 128)
    entries[0:16] = GPT_BASIC_DATA
    entries[16:32] = uuid.uuid4().bytes_le
    struct.pack_into("<QQ", entries, 32, first, last)
    header = bytearray(SECTOR)
    struct.pack_into("<8sIIIIQQQQ16sQIII", header, 0, b"EFI PART", 0x00010000, 92, 0, 0, 1,
                     disk_sectors - 1, 34, disk_sectors - 34, uuid.uuid4().bytes_le, 2, 128, 128,
                     zlib.crc32(entries))
    struct.pack_into("<I", header, 16, zlib.crc32(header[:92]))
    protective = mbr([(0xEE, 1, min(disk_sectors - 1, 0xFFFFFFFF))])
    return protective + bytes(header) + bytes(entries)


# ---- VHD


def vhd_checksum(data, at):
    total = sum(data[:at]) + sum(data[at + 4:])
    return ~total & 0xFFFFFFFF


def chs(disk_size):
    """The disk geometry of the specification's appendix."""
    total = min(disk_size // SECTOR, 65535 * 16 * 255)
    if total >= 65535 * 16 * 63:
        spt, heads = 255, 16
        cth = total // spt
    else:
        spt = 17
        cth = total // spt
        heads = max((cth + 1023) // 1024, 4)
        if cth >= heads * 1024 or heads > 16:
            spt, heads = 31, 16
            cth = total // spt
        if cth >= heads * 1024:
            spt, heads = 63, 16
            cth = total // spt
    return cth // heads, heads, spt


def vhd_footer(disk_size, disk_type, data_offset):
    footer = bytearray(SECTOR)
    cylinders, heads, spt = chs(disk_size)
    struct.pack_into(">8sIIQI4sI4sQQHBBI", footer, 0, b"conectix", 2, 0x00010000, data_offset, 0,
                     b"zplt", 0x00010000, b"Wi2k", disk_size, disk_size, cylinders, heads, spt,
                     disk_type)
    footer[68:84] = uuid.uuid4().bytes
    struct.pack_into(">I", footer, 64, vhd_checksum(footer, 64))
    return footer


def write_fixed_vhd(path, disk_size, sectors, bad_checksum=False):
    """`sectors` maps disk offsets to bytes."""
    footer = vhd_footer(disk_size, 2, 0xFFFFFFFFFFFFFFFF)
    if bad_checksum:
        footer[64] ^= 0xFF
    with open(path, "wb") as f:
        for offset, data in sectors.items():
            f.seek(offset)
            f.write(data)
        f.seek(disk_size)
        f.write(footer)


def write_dynamic_vhd(path, disk_size, disk_type, sectors):
    """A dynamic (or differencing) VHD with 2 MiB blocks holding `sectors`."""
    block = 2 * MIB
    entries = -(-disk_size // block)
    table_at = 1536
    table_bytes = -(-entries * 4 // SECTOR) * SECTOR
    header = bytearray(1024)
    struct.pack_into(">8sQQIII", header, 0, b"cxsparse", 0xFFFFFFFFFFFFFFFF, table_at, 0x00010000,
                     entries, block)
    struct.pack_into(">I", header, 36, vhd_checksum(header, 36))
    footer = vhd_footer(disk_size, disk_type, SECTOR)
    bat = [0xFFFFFFFF] * entries
    data_at = table_at + table_bytes
    blocks = {}
    for offset, data in sectors.items():
        blocks.setdefault(offset // block, []).append((offset % block, data))
    with open(path, "wb") as f:
        f.write(footer)
        f.write(header)
        for index in sorted(blocks):
            bat[index] = data_at // SECTOR
            f.seek(data_at)
            f.write(b"\xff" * SECTOR)  # sector bitmap: every sector present
            for inner, data in blocks[index]:
                f.seek(data_at + SECTOR + inner)
                f.write(data)
            data_at += SECTOR + block
        f.seek(table_at)
        f.write(struct.pack(">%dI" % entries, *bat))
        f.seek(data_at)
        f.write(footer)


# ---- VHDX


def write_vhdx(path, disk_size, sectors, block=2 * MIB, logical_sector=512, has_parent=False,
               log_guid=None, unknown_required_item=False, damaged_headers=False):
    """A dynamic VHDX: header section, log at 1 MiB, metadata at 2 MiB, BAT at
    3 MiB, then the payload blocks that `sectors` (disk offset -> bytes)
    touch."""
    identifier = bytearray(64 * 1024)
    identifier[0:8] = b"vhdxfile"
    creator = "gen_image_fixtures".encode("utf-16-le")
    identifier[8:8 + len(creator)] = creator

    header = bytearray(4096)
    struct.pack_into("<4sIQ16s16s16sHHIQ", header, 0, b"head", 0, 1, uuid.uuid4().bytes_le,
                     uuid.uuid4().bytes_le, log_guid or bytes(16), 0, 1, MIB, MIB)
    headers = []
    for sequence in (1, 2):
        struct.pack_into("<Q", header, 8, sequence)
        headers.append(sealed(header))
    if damaged_headers:
        headers = [h[:100] + bytes([h[100] ^ 1]) + h[101:] for h in headers]

    chunk_ratio = (1 << 23) * logical_sector // block
    data_blocks = -(-disk_size // block)
    bat_entries = data_blocks + (data_blocks - 1) // chunk_ratio
    bat_length = -(-bat_entries * 8 // MIB) * MIB
    bat_at, meta_at = 3 * MIB, 2 * MIB

    regions = bytearray(64 * 1024)
    struct.pack_into("<4sIII", regions, 0, b"regi", 0, 2, 0)
    struct.pack_into("<16sQII", regions, 16, REGION_BAT, bat_at, bat_length, 1)
    struct.pack_into("<16sQII", regions, 48, REGION_METADATA, meta_at, MIB, 1)
    regions = sealed(regions)

    items = [
        (ITEM_FILE_PARAMETERS, struct.pack("<II", block, 2 if has_parent else 0), 4),
        (ITEM_DISK_SIZE, struct.pack("<Q", disk_size), 6),
        (ITEM_DISK_ID, uuid.uuid4().bytes_le, 6),
        (ITEM_LOGICAL_SECTOR, struct.pack("<I", logical_sector), 6),
        (ITEM_PHYSICAL_SECTOR, struct.pack("<I", 4096), 6),
    ]
    if unknown_required_item:
        items.append((ITEM_UNKNOWN, b"\0" * 8, 4))
    metadata = bytearray(64 * 1024 + 4096)
    struct.pack_into("<8sHH", metadata, 0, b"metadata", 0, len(items))
    at = 64 * 1024
    for i, (item, value, flags) in enumerate(items):
        struct.pack_into("<16sIII", metadata, 32 + 32 * i, item, at, len(value), flags)
        metadata[at:at + len(value)] = value
        at += len(value)

    blocks = {}
    for offset, data in sectors.items():
        blocks.setdefault(offset // block, []).append((offset % block, data))
    bat = bytearray(bat_entries * 8)
    payload_at = bat_at + bat_length
    with open(path, "wb") as f:
        f.write(identifier)
        for i, h in enumerate(headers):
            f.seek((64 + 64 * i) * 1024)
            f.write(h)
        for i in range(2):
            f.seek((192 + 64 * i) * 1024)
            f.write(regions)
        f.seek(meta_at)
        f.write(metadata)
        for index in sorted(blocks):
            struct.pack_into("<Q", bat, 8 * (index + index // chunk_ratio),
                             6 | (payload_at // MIB) << 20)
            for inner, data in blocks[index]:
                f.seek(payload_at + inner)
                f.write(data)
            payload_at += block
        f.seek(bat_at)
        f.write(bat)
        f.truncate(payload_at)


# ---- The fixtures


def boot_sector():
    """Enough of a FAT32 boot sector for the file system to be recognised."""
    sector = bytearray(SECTOR)
    sector[0:11] = b"\xeb\x58\x90MSWIN4.1"
    sector[82:90] = b"FAT32   "
    sector[510:512] = b"\x55\xaa"
    return bytes(sector)


def main(out):
    os.makedirs(out, exist_ok=True)
    disk = 64 * MIB
    one = {0: mbr([(0x0C, 2048, disk // SECTOR - 2048)]), MIB: boot_sector()}
    two = {0: mbr([(0x0C, 2048, 40960), (0x07, 43008, disk // SECTOR - 43008)]),
           MIB: boot_sector()}

    write_dynamic_vhd(os.path.join(out, "12-differencing.vhd"), disk, 4, one)
    write_vhdx(os.path.join(out, "12-differencing.vhdx"), disk, one, has_parent=True)
    write_vhdx(os.path.join(out, "13-log-not-replayed.vhdx"), disk, one,
               log_guid=uuid.uuid4().bytes_le)
    write_vhdx(os.path.join(out, "14-two-partitions.vhdx"), disk, two)
    write_fixed_vhd(os.path.join(out, "14-no-partition-table.vhd"), disk, {0: boot_sector()})
    write_vhdx(os.path.join(out, "15-4k-sectors.vhdx"), disk, one, logical_sector=4096)
    write_fixed_vhd(os.path.join(out, "16-footer-checksum.vhd"), disk, one, bad_checksum=True)
    write_vhdx(os.path.join(out, "16-headers-checksum.vhdx"), disk, one, damaged_headers=True)
    write_vhdx(os.path.join(out, "17-unknown-required-metadata.vhdx"), disk, one,
               unknown_required_item=True)
    # 60 TiB in one partition: no machine loads that into its memory.
    huge = 60 << 40
    write_vhdx(os.path.join(out, "18-too-large.vhdx"), huge,
               {0: gpt_head(huge // SECTOR, 2048, huge // SECTOR - 34), MIB: boot_sector()},
               block=256 * MIB)
    # No partition table at the start of the disk, but what a disk test that
    # looks 4096 bytes into the file takes for one: a loader then asks for
    # hard-disk emulation.
    write_fixed_vhd(os.path.join(out, "19-asks-for-disk-emulation.vhd"), disk,
                    {4096: mbr([(0x07, 2048, 4096)]), MIB: boot_sector()})
    # Usable, for the other side of each test.
    write_vhdx(os.path.join(out, "00-usable.vhdx"), disk, one)
    write_dynamic_vhd(os.path.join(out, "00-usable.vhd"), disk, 3, one)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: gen_image_fixtures.py OUTPUT_FOLDER")
    main(sys.argv[1])
