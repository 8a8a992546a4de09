# Writes rustle.wav, the page-turn sound before encoding: lame --quiet -m m -b 48 --resample 22.05 rustle.wav page-turn.mp3
# A short paper rustle: band-limited noise under a swelling envelope with small crackles.
import math, random, struct, wave
random.seed(23)
rate, dur = 22050, 0.42
n = int(rate * dur)
lp1 = lp2 = 0.0
out = []
crackle = 0.0
for i in range(n):
    t = i / rate
    x = random.uniform(-1, 1)
    lp1 += 0.55 * (x - lp1)          # cut the hiss above ~4 kHz
    lp2 += 0.04 * (lp1 - lp2)        # the low rumble, taken away below
    band = lp1 - lp2
    if random.random() < 0.004:
        crackle = random.uniform(0.6, 1.0)
    crackle *= 0.985
    swell = math.sin(math.pi * min(1.0, t / dur)) ** 1.5
    flutter = 0.55 + 0.45 * math.sin(2 * math.pi * 13 * t + 1.3 * math.sin(2 * math.pi * 3 * t))
    out.append(band * swell * (0.45 * flutter + 0.9 * crackle))
peak = max(abs(v) for v in out)
with wave.open('rustle.wav', 'wb') as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(rate)
    w.writeframes(b''.join(struct.pack('<h', int(v / peak * 0.7 * 32767)) for v in out))
