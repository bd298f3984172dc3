# Pins, the board table and the microcontroller module.
import board
import microcontroller

print(board.LED, board.LED0, board.D3, board.USER_LED_D6)
print(board.LED1, board.CAM_PWDN, board.USER_SW7, board.A0)
print(microcontroller.pin.PGPIO1_00, microcontroller.pin.PFGPIO3_31)
print(board.LED is microcontroller.pin.PGPIO9_03, board.D13 is microcontroller.pin.PGPIO9_27)
print(board.board_id, type(board.LED).__name__, isinstance(board.D0, microcontroller.Pin))

names = [n for n in dir(board) if not n.startswith("__")]
print(len(names))
pins = [n for n in dir(microcontroller.pin) if not n.startswith("__")]
print(len(pins), pins[0], pins[32], pins[64], pins[-1])

cpu = microcontroller.cpu
print(cpu.frequency, cpu.voltage, cpu.temperature, cpu.reset_reason)
print(len(cpu.uid), type(cpu.uid).__name__)
print(microcontroller.nvm, microcontroller.watchdog)
for member in (microcontroller.RunMode.UF2, microcontroller.RunMode.NORMAL, microcontroller.RunMode.SAFE_MODE,
               microcontroller.RunMode.BOOTLOADER, microcontroller.ResetReason.POWER_ON,
               microcontroller.ResetReason.RESCUE_DEBUG):
    print(member)

print(microcontroller.delay_us(1000))
for mode in (microcontroller.RunMode.UF2, microcontroller.RunMode.NORMAL, microcontroller.RunMode.BOOTLOADER):
    microcontroller.on_next_reset(mode)
for bad in (2, None, microcontroller.ResetReason.UNKNOWN):
    try:
        microcontroller.on_next_reset(bad)
    except ValueError as e:
        print("ValueError", e)

# Masking nests: only the outermost enable unmasks.
for depth in (1, 3):
    for _ in range(depth):
        microcontroller.disable_interrupts()
    for _ in range(depth):
        microcontroller.enable_interrupts()
print("nested masking ok")

# The board's buses are made by their modules; without one the call says so.
for bus in (board.I2C, board.SPI, board.UART, board.I2SOUT):
    try:
        bus()
    except NotImplementedError as e:
        print("NotImplementedError", e)
print(board.I2C is board.LPI2C5, board.UART is board.LPUART1, board.SAI1 is board.I2SOUT)
