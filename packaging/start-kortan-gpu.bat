@echo off
rem Starts kortan-gpu with your settings. Edit the lines below (Notepad will
rem do), then double-click this file. The window stays open when the miner
rem ends and shows its exit code; type stop and Enter to end it in order.
setlocal
cd /d "%~dp0"

rem The pool's stratum host:port.
set "POOL=pool.example:3341"
rem Your Ambrel address on the pool's shard (1S01... for shard 1).
set "ADDRESS=1S01YOUR_ADDRESS"
rem A name for this machine, or for this GPU when you run one window per GPU.
set "WORKER=rig1"
rem The device index: kortan-gpu-devices.exe lists the devices.
set "DEVICE=0"
rem The device library. Empty: trovdet.dll beside the miner, which picks CUDA,
rem else an OpenCL GPU, else the CPU. Or name one: cuda\trovdet.dll,
rem opencl\trovdet.dll, cpu\trovdet.dll.
set "LIBRARY="

if not "%LIBRARY%"=="" set "TROV_GPU_LIB=%LIBRARY%"
kortan-gpu.exe -pool "%POOL%" -user "%ADDRESS%" -worker "%WORKER%" -device %DEVICE%
set "CODE=%ERRORLEVEL%"
echo.
echo kortan-gpu ended with exit code %CODE% (0 normal end; see README.txt for the others).
pause
exit /b %CODE%
